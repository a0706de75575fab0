// The screen's message catalogue: its 36 items, in stored order, exactly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/screen/ScreenFixture.h"

namespace screentest {
namespace {

// One expected catalogue entry: the key the code looks a message up by and the text it gets back.
// A stored line joins the two with a bar, as in "Excl|Confirma Exclusão?". There is no member for
// a further part, so a line that has one needs its own handling in the comparison.
struct Item {
    const char* key;
    const char* text;
};

// The catalogue the screen's messages come from, written out item by item.
const Item kItems[] = {
    {"Selecionados", "Selecionados"},
    {"Verificacao", "Nova verificação"},
    {"NotasFiscais",
     "Deseja considerar apenas os documentos de compra selecionadas ou realizar nova verificação dos documentos do "
     "período?"},
    {"Excl", "Confirma Exclusão?"},
    {"Filial_Inf", "Filial deve ser informada"},
    {"Filial_Cad", "Filial não cadastrada"},
    {"DataFim_Inf", "Data final da apuração deve ser informada"},
    {"DataFinal<Inicial", "Data inicial apuração deve ser menor ou igual a data final apuração."},
    {"ApurClie", "Apurando Cliente "},
    {"Serie_NF", "Série NF"},
    {"Serie_Inf", "Série deve ser informada"},
    {"Serie_Cad", "Série nf não cadastrada."},
    {"Cap_001", "Cálculo da Apuração (Gestão Direta)"},
    {"Cap_002", "Cálculo da Apuração (Gestão Minte)"},
    {"Dtini_inf", "Data inic. apuração deve ser informada."},
    {"Dtfin_inf", "Data final apuração deve ser informada."},
    {"Sucesso", "A apuração foi realizada com sucesso."},
    {"Clien_Inv", "Produtos não parametrizados para os serviços do cliente."},
    {"FiliFat_Cad", "Filial deve estar cadastrada para o tipo de faturamento mandato."},
    {"get_cdsClienFilial", "Carregando clientes por filial..."},
    {"upd_cdsClienFilial", "Atualizando clientes por filial..."},
    {"get_cdsNotaFiscal", "Carregando notas fiscais..."},
    {"upd_cdsNotaFiscal", "Atualizando notas fiscais..."},
    {"get_cdsDtApuracao", "Verificando controle de apuração de faturamento..."},
    {"get_cdsDespesa", "Verificando lançamentos de despesa do faturamento..."},
    {"get_cdsApurCliente", "Verificando controle de apuração de faturamento..."},
    {"get_cdsParamFilial", "Verificando parâmetros da filial..."},
    {"get_cdsFiliFatur", "Verificando parâmetros da filial..."},
    {"pro_UpdateCtrlApurFat", "Atualizando controle de apuração de faturamento..."},
    {"pro_InsertCtrlApurFat", "Inserindo registros controle de apuração de faturamento..."},
    {"pro_Apurac_Mandato", "Realizando a apuração do mandato..."},
    {"pro_Apurac_GesDireta", "Realizando a apuração da gestão direta..."},
    {"pro_PrxApurFat", "Verificando código sequencial para a apuração do faturamento..."},
    {"pro_PrxLancNFAF", "Verificando código sequencial para a apuração do faturamento..."},
    {"DataIni_Inf", "Data Inicial deve ser informada."},
    {"DataApur<Inicial", "Data Inicial apuração deve ser maior que a data final do ultimo periodo apurado."},
};

// Compares by position, so moving an item fails here even when its key and text are unchanged.
// Other screen tests expect some of these texts word for word, so a new wording has to be changed
// there too.
TEST_F(ScreenTest, TheCatalogueHoldsItsItemsInStoredOrder)
{
    const auto& lines = form().msgPadrao.Items();
    // Has to stop the test on a mismatch: the loop runs to lines.size() and would read past the
    // end of kItems if the screen held more lines.
    ASSERT_EQ(lines.size(), std::size(kItems));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(kItems[i].key);
        const std::string key = kItems[i].key;
        // Serie_NF is the one line with a third part, so it is spelled out whole instead of being
        // built from the table.
        const std::string expected =
            key == "Serie_NF" ? "Serie_NF|Série NF|Não há série nf cadastrada." : key + "|" + kItems[i].text;
        EXPECT_EQ(lines[i], expected);
        // The lookup must return the second part alone: for Serie_NF that is "Série NF", without
        // the sentence after the next bar.
        EXPECT_EQ(form().msgPadrao.Msg(key), kItems[i].text);
    }
}

TEST_F(ScreenTest, TheCatalogueHasThirtySixDistinctKeys)
{
    std::vector<std::string> keys;
    // Keeps what stands before the first bar, so "Excl|Confirma Exclusão?" gives "Excl". A line
    // without a bar would count whole as its key.
    for (const std::string& line : form().msgPadrao.Items())
        keys.push_back(line.substr(0, line.find('|')));
    // adjacent_find compares neighbours only, so equal keys must first be brought together.
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end());
    // The number is written out, not taken from kItems, so adding or dropping an item in both the
    // table and the screen still fails here.
    EXPECT_EQ(keys.size(), 36u);
}

// Uses pairs of keys that are easily confused and whose texts differ by little more than a word or
// a full stop, so an answer from the wrong entry shows up.
TEST_F(ScreenTest, KeyLookupsAreExact)
{
    const auto& m = form().msgPadrao;
    EXPECT_EQ(m.Msg("Dtini_inf"), "Data inic. apuração deve ser informada.");
    EXPECT_EQ(m.Msg("DataIni_Inf"), "Data Inicial deve ser informada.");
    EXPECT_EQ(m.Msg("DataFim_Inf"), "Data final da apuração deve ser informada");
    EXPECT_EQ(m.Msg("Dtfin_inf"), "Data final apuração deve ser informada.");
    // Parts count from zero: 0 is the key, 1 the text that Msg returns, 2 the extra sentence.
    EXPECT_EQ(m.MsgField("Serie_NF", 2), "Não há série nf cadastrada.");
    EXPECT_EQ(m.Msg("ApurClie"), "Apurando Cliente ");  // the name follows the blank
}

}  // namespace
}  // namespace screentest
