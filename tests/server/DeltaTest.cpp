// UpdNotaFiscal: the invoice tab's change packet applied once, conflicts refused.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "server/ApurFat.h"
#include "wire/Methods.h"

using namespace servertest;
using wire::DeltaKind;

namespace {

// The invoice table's columns: those GetNotaFiscal declares.
std::vector<wire::PacketColumn> NotaColumns() { return wire::ReplyColumns(wire::Method::GetNotaFiscal); }
constexpr std::size_t kFil = 0, kNr = 1, kRece = 2, kLanc = 3, kName = 12, kMrd = 13;

// A modified row: the mark columns from `fromFil/fromNr` to `toFil/toNr`.
wire::DeltaRow Mark(const std::string& lanc, const std::string& fromFil, const std::string& fromNr,
                  const std::string& toFil, const std::string& toNr)
{
    wire::DeltaRow r;
    r.kind = DeltaKind::Modified;
    r.original.assign(14, wire::Value{});
    r.current.assign(14, wire::Value{});
    r.original[kRece] = r.current[kRece] = std::string("0001");
    r.original[kLanc] = r.current[kLanc] = lanc;
    r.original[kFil] = fromFil;
    r.original[kNr] = fromNr;
    r.current[kFil] = toFil;
    r.current[kNr] = toNr;
    r.current[kMrd] = std::string();
    r.changed = {kFil, kNr};
    if (toNr.empty()) {
        r.changed.push_back(kMrd);
        r.original[kMrd] = std::string();
    }
    return r;
}

wire::Delta Packet(std::vector<wire::DeltaRow> rows)
{
    wire::Delta d;
    d.columns = NotaColumns();
    d.keyColumns = {kRece, kLanc};
    d.rows = std::move(rows);
    return d;
}

class DeltaTest : public ::testing::TestWithParam<Backend> {
protected:
    DeltaTest() : store_(FreshStoreAddress(GetParam(), dir_)), obj_(store_)
    {
        SeedFixture(store_);
        nr_ = obj_.ProPrxApurFat("0001");
        EXPECT_TRUE(obj_.ProInsertCtrlApurFat("0001", nr_, "C1", Day(2026, 11, 1), Day(2026, 11, 30), "0001").ok);
    }
    std::string Marks(const std::string& lanc)
    {
        return Scalar(store_,
                      "SELECT cdfiliapfatu || '|' || nrapfatutnf || '|' || nrmrdpapur FROM nota_fiscal WHERE nrlanctonf = ?1",
                      {lanc});
    }
    std::string AllMarks() { return Marks("L1") + " " + Marks("L2") + " " + Marks("L4"); }

    TempDir dir_;
    server::Store store_;
    server::RdmApurFatGM obj_;
    std::string nr_;
};

}  // namespace

TEST_P(DeltaTest, MarkAndUnmarkAreApplied)
{
    ASSERT_TRUE(obj_.UpdNotaFiscal(Packet({Mark("L1", "", "", "0001", nr_)})).ok);
    EXPECT_EQ(Marks("L1"), "0001|" + nr_ + "|");
    // The screen's fixed-width number arrives with trailing blanks.
    ASSERT_TRUE(obj_.UpdNotaFiscal(Packet({Mark("L1", "0001", nr_ + " ", "", "")})).ok);
    EXPECT_EQ(Marks("L1"), "||");
}

TEST_P(DeltaTest, AResentDeltaChangesNothingTwice)
{
    const auto first = Packet({Mark("L1", "", "", "0001", nr_)});
    ASSERT_TRUE(obj_.UpdNotaFiscal(first).ok);
    // The reply was lost: the change stays pending and goes again, alone...
    ASSERT_TRUE(obj_.UpdNotaFiscal(first).ok);
    EXPECT_EQ(AllMarks(), "0001|" + nr_ + "| || ||");
    // ...or together with the next change of the table.
    ASSERT_TRUE(obj_.UpdNotaFiscal(Packet({Mark("L1", "", "", "0001", nr_), Mark("L2", "", "", "0001", nr_)})).ok);
    EXPECT_EQ(AllMarks(), "0001|" + nr_ + "| 0001|" + nr_ + "| ||");
    // The client number goes nowhere else.
    EXPECT_EQ(Count(store_, "SELECT COUNT(*) FROM nota_fiscal WHERE nrapfatutnf <> ''"), 2);
}

TEST_P(DeltaTest, AConflictingDeltaIsRefusedAndChangesNothing)
{
    std::string other = obj_.ProPrxApurFat("0001");
    ASSERT_TRUE(obj_.ProInsertCtrlApurFat("0001", other, "C3", 0, 0, "0001").ok);
    ASSERT_TRUE(obj_.UpdNotaFiscal(Packet({Mark("L2", "", "", "0001", other)})).ok);  // another clerk
    const auto before = AllMarks();
    const auto r = obj_.UpdNotaFiscal(Packet({Mark("L1", "", "", "0001", nr_), Mark("L2", "", "", "0001", nr_)}));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message,
              "A nota fiscal 0001/L2 foi alterada por outro usuário. Abra novamente a aba de notas de entrada.");
    EXPECT_EQ(AllMarks(), before);  // L1 of the same packet was rolled back
}

// "Mark all" sends a row already marked with its mark written again
// (original and current alike): a row another clerk detached meanwhile is a
// conflict, one still marked changes nothing.
TEST_P(DeltaTest, ARowWrittenWithTheMarkItHeldMeetsTheConflictCheck)
{
    ASSERT_TRUE(obj_.UpdNotaFiscal(Packet({Mark("L1", "", "", "0001", nr_), Mark("L2", "", "", "0001", nr_)})).ok);
    ASSERT_TRUE(obj_.UpdNotaFiscal(Packet({Mark("L2", "0001", nr_, "", "")})).ok);  // another clerk detaches L2
    const auto before = AllMarks();

    ASSERT_TRUE(obj_.UpdNotaFiscal(Packet({Mark("L1", "0001", nr_, "0001", nr_)})).ok);
    EXPECT_EQ(AllMarks(), before);
    const auto r = obj_.UpdNotaFiscal(Packet({Mark("L1", "0001", nr_, "0001", nr_), Mark("L2", "0001", nr_, "0001", nr_)}));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message,
              "A nota fiscal 0001/L2 foi alterada por outro usuário. Abra novamente a aba de notas de entrada.");
    EXPECT_EQ(AllMarks(), before);
}

TEST_P(DeltaTest, RefusedChanges)
{
    auto inserted = Mark("L1", "", "", "0001", nr_);
    inserted.kind = DeltaKind::Inserted;
    auto renamed = Mark("L1", "", "", "0001", nr_);
    renamed.original[kName] = std::string("Fornecedor");
    renamed.current[kName] = std::string("Outro nome");
    renamed.changed.push_back(kName);
    auto noKey = Packet({Mark("L1", "", "", "0001", nr_)});
    noKey.columns[kLanc].name = "NRLANCTO";
    struct Case {
        const char* name;
        wire::Delta delta;
        const char* message;
    } cases[] = {
        {"insert", Packet({inserted}), "Inclusão de notas fiscais não é permitida."},
        {"other column", Packet({renamed}), "O campo NMRAZSOCFORN da nota fiscal 0001/L1 não pode ser alterado."},
        {"unknown invoice", Packet({Mark("L9", "", "", "0001", nr_)}), "Nota fiscal 0001/L9 não encontrada."},
        {"no record", Packet({Mark("L1", "", "", "0001", "0000000404")}), "Controle de apuração 0000000404 não encontrado."},
        {"no key columns", noKey, "Pacote de alterações sem as colunas CDFILIRECE e NRLANCTONF."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = obj_.UpdNotaFiscal(c.delta);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(AllMarks(), "|| || ||");
    }
    // Listing an unchanged column as changed is harmless.
    auto same = Mark("L1", "", "", "0001", nr_);
    same.original[kName] = same.current[kName] = std::string("Fornecedor");
    same.changed.push_back(kName);
    EXPECT_TRUE(obj_.UpdNotaFiscal(Packet({same})).ok);
}

TEST_P(DeltaTest, ADeletedRowDetachesItsInvoiceAndKeepsIt)
{
    ASSERT_TRUE(obj_.UpdNotaFiscal(Packet({Mark("L1", "", "", "0001", nr_)})).ok);
    wire::DeltaRow del;
    del.kind = DeltaKind::Deleted;
    del.original.assign(14, wire::Value{});
    del.original[kRece] = std::string("0001");
    del.original[kLanc] = std::string("L1");
    del.original[kFil] = std::string("0001");
    del.original[kNr] = nr_;
    ASSERT_TRUE(obj_.UpdNotaFiscal(Packet({del})).ok);
    EXPECT_EQ(Marks("L1"), "||");
    EXPECT_EQ(Count(store_, "SELECT COUNT(*) FROM nota_fiscal"), 5);
    EXPECT_TRUE(obj_.UpdNotaFiscal(Packet({del})).ok);  // resent: nothing to do
}

TEST_P(DeltaTest, LockedRecordsKeepTheirInvoices)
{
    ASSERT_TRUE(obj_.UpdNotaFiscal(Packet({Mark("L1", "", "", "0001", nr_)})).ok);
    std::string nr = nr_;
    ASSERT_TRUE(obj_.ProApurac_GesDireta("0001", "C1", Day(2026, 11, 1), Day(2026, 11, 30), nr).ok);
    auto r = obj_.UpdNotaFiscal(Packet({Mark("L1", "0001", nr_, "", "")}));
    EXPECT_EQ(r.message, "A nota fiscal 0001/L1 não pode ser desvinculada do controle de apuração 0000000001: período "
                         "já apurado. Abra novamente a aba de notas de entrada.");
    r = obj_.UpdNotaFiscal(Packet({Mark("L2", "", "", "0001", nr_)}));
    EXPECT_EQ(r.message, "A nota fiscal 0001/L2 não pode ser vinculada ao controle de apuração 0000000001: período já "
                         "apurado. Abra novamente a aba de notas de entrada.");
    EXPECT_EQ(Marks("L1"), "0001|" + nr_ + "|");
    EXPECT_EQ(Marks("L2"), "||");
}

TEST_P(DeltaTest, AnInvoiceWithoutSupplierRegistrationIsNeverAttached)
{
    // The screen lets a click mark it; its drawing clears the mark again.
    ASSERT_TRUE(obj_.UpdNotaFiscal(Packet({Mark("L3", "", "", "0001", nr_)})).ok);
    EXPECT_EQ(Marks("L3"), "||");
    wire::DeltaRow clear = Mark("L3", "0001", nr_, "0001", "");
    clear.changed = {kNr};
    EXPECT_TRUE(obj_.UpdNotaFiscal(Packet({clear})).ok);
    EXPECT_EQ(Marks("L3"), "||");
}

// A packet names the record an invoice goes to; the store decides whether
// the invoice is that record's to take: what the record's invoice list
// offers, nothing else. One bad row refuses the whole packet.
TEST_P(DeltaTest, AnInvoiceTheRecordsListDoesNotOfferIsRefusedWithThePacket)
{
    // B1: an invoice of branch 0002 (its CDEMPRATAC "02") within the period.
    store_.Db().Exec("INSERT INTO nota_fiscal (cdfilirece, nrlanctonf, cdfilial, cdempratac, dtentrsaid, dtemissao,"
                     " cdserieentr, nrnotafisc, vrnotafisc, idtpijurforn, nrinsjurforn, nmrazsocforn) VALUES"
                     " ('0001', 'B1', '0002', '02', " + std::to_string(Day(2026, 11, 10)) + ", " +
                     std::to_string(Day(2026, 11, 10)) + ", '1', 'B1', 4040404, 'J', '11222333000181', 'Outra')");
    std::string other = obj_.ProPrxApurFat("0001");
    ASSERT_TRUE(obj_.ProInsertCtrlApurFat("0001", other, "C3", 0, 0, "0001").ok);
    ASSERT_TRUE(obj_.UpdNotaFiscal(Packet({Mark("L2", "", "", "0001", other)})).ok);
    const std::string tail = " Abra novamente a aba de notas de entrada.";
    const std::string to = "não pode ser vinculada ao controle de apuração " + nr_ + ": ";
    struct Case {
        const char* name;
        wire::DeltaRow row;
        std::string message;
    } cases[] = {
        {"another branch", Mark("B1", "", "", "0001", nr_),
         "A nota fiscal 0001/B1 " + to + "a nota é da filial 0002 e o controle, da filial 0001." + tail},
        {"another CDEMPRATAC", Mark("L5", "", "", "0001", nr_),
         "A nota fiscal 0001/L5 " + to + "a nota não é da empresa de atacado (CDEMPRATAC) da filial 0001." + tail},
        {"outside the period", Mark("L4", "", "", "0001", nr_),
         "A nota fiscal 0001/L4 " + to + "a data de entrada da nota (05/12/2026) está fora do período do controle." +
             tail},
        {"another record's", Mark("L2", "0001", other, "0001", nr_),
         "A nota fiscal 0001/L2 " + to + "a nota já está vinculada ao controle de apuração " + other + "." + tail},
    };
    const auto before = AllMarks() + " " + Marks("B1") + " " + Marks("L5");
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A sound row ahead of it in the same packet is not written either.
        const auto r = obj_.UpdNotaFiscal(Packet({Mark("L1", "", "", "0001", nr_), c.row}));
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(AllMarks() + " " + Marks("B1") + " " + Marks("L5"), before);
    }

    // An invoice attached to a record of another branch (as an older server
    // let a packet do) is not detached by this one's packets.
    store_.Db().Exec("UPDATE nota_fiscal SET cdfiliapfatu = '0001', nrapfatutnf = '" + nr_ + "' WHERE nrlanctonf = 'B1'");
    const auto r = obj_.UpdNotaFiscal(Packet({Mark("B1", "0001", nr_, "", "")}));
    EXPECT_EQ(r.message, "A nota fiscal 0001/B1 não pode ser desvinculada do controle de apuração " + nr_ +
                             ": a nota é da filial 0002 e o controle, da filial 0001." + tail);
    EXPECT_EQ(Marks("B1"), "0001|" + nr_ + "|");

    // The calculation bills only what the record's list offers (L1 here),
    // and releases the rest of what is attached to it.
    store_.Db().Exec("UPDATE nota_fiscal SET cdfiliapfatu = '0001', nrapfatutnf = '" + nr_ +
                     "' WHERE nrlanctonf IN ('L1', 'L4', 'L5')");
    std::string lanc = obj_.ProPrxLancNFAF("0001", 3), flag = "S", nr = nr_;
    ASSERT_TRUE(obj_.ProApurac_GesMinte("0001", "0001", lanc, "C1", Day(2026, 11, 1), Day(2026, 11, 30), nr, flag).ok);
    EXPECT_EQ(Scalar(store_, "SELECT qtnotas || '|' || vrnotas FROM apuracao"), "1|10000");
    EXPECT_EQ(Marks("L1"), "0001|" + nr_ + "|");
    EXPECT_EQ(Marks("L4") + " " + Marks("L5") + " " + Marks("B1"), "|| || ||");
}

INSTANTIATE_TEST_SUITE_P(Stores, DeltaTest, ::testing::ValuesIn(Backends()),
                         [](const auto& info) { return BackendName(info.param); });
