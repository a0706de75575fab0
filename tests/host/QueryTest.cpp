// The host-database query against a temporary SQLite file.

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "host/ADOIBQuery.h"
#include "host/Settings.h"
#include "toolkit/Exceptions.h"
#include "wire/HostTables.h"

namespace {

using wire::FieldKind;

// A host database with a FILIAL table, removed at the end of the test.
class HostDatabaseFile {
public:
    // Checks here use EXPECT, because the ASSERT macros return from the function and cannot be
    // used in a constructor.
    explicit HostDatabaseFile(const char* tag)
    {
        // The process id keeps parallel test runs apart, and the tag separates two databases alive
        // in the same test, such as "main" and "other".
        path_ = (std::filesystem::temp_directory_path() /
                 ("host-query-" + std::to_string(::getpid()) + "-" + tag + ".db"))
                    .string();
        // A file left by an earlier run with the same process id would bring its old table and
        // rows into this test.
        std::filesystem::remove(path_);
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
        // The rows go in as 0003, 0001, 0002, so a sorted list can only come from the query's
        // ORDER BY. The doubled quote stores O'Brien, and that row's NULL serves the IsNull check.
        const std::string sql =
            wire::FilialTable().CreateSql() +
            ";"
            "INSERT INTO FILIAL VALUES ('0003', 'Filial Norte', '01', '111');"
            "INSERT INTO FILIAL VALUES ('0001', 'Matriz', '01', '222');"
            "INSERT INTO FILIAL VALUES ('0002', 'O''Brien Comércio', '02', NULL);";
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
        sqlite3_free(error);
        sqlite3_close(db);
    }
    ~HostDatabaseFile()
    {
        // The data module's connection outlives the test, so it is closed before the file goes;
        // otherwise it would keep a deleted database open.
        host::dtmDBGeral().adcGeral.Close();
        std::filesystem::remove(path_);
    }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

class QueryTest : public testing::Test {
protected:
    QueryTest()
    {
        qryFilial.SQL().Add("SELECT F.CDFILIAL, F.NMFILIAL, F.CDEMPRESA, F.CDINSCESTA");
        qryFilial.SQL().Add("FROM FILIAL F");
        // One statement serves two modes. P_TFILIAL = 'T' makes the condition true for each row
        // and gives the list; another value leaves only the comparison with P_FILIAL, so "0002"
        // with "" finds one branch.
        qryFilial.SQL().Add("WHERE (F.CDFILIAL = :P_FILIAL OR :P_TFILIAL = 'T')");
        qryFilial.SQL().Add("ORDER BY CDFILIAL");
        // The sizes matter to the length tests below: a name over 30 characters is cut, while a
        // code over 4 makes Open fail.
        qryFilial.AddField("CDFILIAL", FieldKind::String, 4).SetRequired(true);
        qryFilial.AddField("NMFILIAL", FieldKind::String, 30);
        qryFilial.AddField("CDEMPRESA", FieldKind::String, 2).SetVisible(false);
        qryFilial.AddField("CDINSCESTA", FieldKind::String, 16).SetVisible(false);
    }

    // Runs the query in lookup or list mode. It closes first, so a test can call it repeatedly on
    // the same query object, and it sets both parameters, since Open refuses one without a value.
    void OpenBranch(const std::string& filial, const std::string& tFilial)
    {
        qryFilial.Close();
        qryFilial.ParamByName("P_FILIAL").SetAsString(filial);
        qryFilial.ParamByName("P_TFILIAL").SetAsString(tFilial);
        qryFilial.Open();
    }

    // Collects the codes in result order. It moves the cursor and leaves it at the end, so a test
    // that reads fields afterwards must position it again, as with Last.
    std::vector<std::string> Codes()
    {
        std::vector<std::string> codes;
        for (qryFilial.First(); !qryFilial.Eof(); qryFilial.Next())
            codes.push_back(qryFilial.FieldByName("CDFILIAL").AsString());
        return codes;
    }

    // The order of these members matters. The file must exist before the setting takes its path,
    // and destruction runs backwards: the query goes first, then the setting is restored, then the
    // file closes the shared connection and is deleted.
    HostDatabaseFile file{"main"};
    host::SettingsOverride hostDatabase{{{"HostDatabase", file.Path()}}};
    host::TADOIBQuery qryFilial{"qryFilial"};
};

TEST_F(QueryTest, FindsTheParametersOfTheText)
{
    EXPECT_EQ(qryFilial.ParamNames(), (std::vector<std::string>{"P_FILIAL", "P_TFILIAL"}));
}

TEST_F(QueryTest, LookupModeFindsOneBranch)
{
    OpenBranch("0002", "");
    ASSERT_FALSE(qryFilial.IsEmpty());
    EXPECT_EQ(qryFilial.RecordCount(), 1);
    EXPECT_EQ(qryFilial.FieldByName("CDFILIAL").AsString(), "0002");
    EXPECT_EQ(qryFilial.FieldByName("NMFILIAL").AsString(), "O'Brien Comércio");
    EXPECT_TRUE(qryFilial.FieldByName("CDINSCESTA").IsNull());
}

TEST_F(QueryTest, LookupOfAnUnknownCodeIsEmpty)
{
    OpenBranch("0009", "");
    EXPECT_TRUE(qryFilial.IsEmpty());
    OpenBranch("", "");  // an empty code is a value, not a null, and matches nothing
    EXPECT_TRUE(qryFilial.IsEmpty());
}

TEST_F(QueryTest, ListModeGivesEveryBranchOrderedByCode)
{
    OpenBranch("", "T");
    EXPECT_EQ(Codes(), (std::vector<std::string>{"0001", "0002", "0003"}));
}

TEST_F(QueryTest, ParameterValuesAreBoundNeverSpliced)
{
    host::TADOIBQuery query("qryNome");
    query.SQL().Add("SELECT CDFILIAL FROM FILIAL WHERE NMFILIAL = :P_NOME");
    query.ParamByName("P_NOME").SetAsString("O'Brien Comércio");
    query.Open();
    ASSERT_EQ(query.RecordCount(), 1);
    EXPECT_EQ(query.FieldByName("CDFILIAL").AsString(), "0002");

    query.Close();
    // Bound as a value, this is just a name no branch has. Spliced into the text it would read
    // NMFILIAL = 'x' OR '1'='1' and return all three rows.
    query.ParamByName("P_NOME").SetAsString("x' OR '1'='1");
    query.Open();
    EXPECT_TRUE(query.IsEmpty());
}

// The name is listed once though it stands twice in the text, and one assignment fills both
// places: column A shows 0001 and the WHERE finds Matriz. The lookup ignores case, as p_a shows.
TEST_F(QueryTest, AParameterUsedTwiceBindsAtBothPlaces)
{
    host::TADOIBQuery query("qryDupla");
    query.SQL().Add("SELECT :P_A AS A, NMFILIAL FROM FILIAL");
    query.SQL().Add("WHERE CDFILIAL = :P_A");
    EXPECT_EQ(query.ParamNames(), (std::vector<std::string>{"P_A"}));
    query.ParamByName("p_a").SetAsString("0001");
    query.Open();
    ASSERT_EQ(query.RecordCount(), 1);
    EXPECT_EQ(query.FieldByName("A").AsString(), "0001");
    EXPECT_EQ(query.FieldByName("NMFILIAL").AsString(), "Matriz");
}

TEST(ScanParamNames, SkipsQuotedTextAndComments)
{
    // The newline ends the line comment, so scanning resumes on the next line. The doubled quote
    // in 'it''s :P_X' does not close the literal, which keeps P_X out. The last :p_sim repeats
    // P_SIM in another case and adds nothing; the first spelling stays.
    EXPECT_EQ(host::detail::ScanParamNames("SELECT ':P_NAO', \":P_NEM\" -- :P_COMENTARIO\n"
                                           "/* :P_BLOCO */ FROM T WHERE A = :P_SIM AND B = 'it''s :P_X' "
                                           "AND C = :P_SIM2 AND D = :p_sim"),
              (std::vector<std::string>{"P_SIM", "P_SIM2"}));
}

// Only P_FILIAL gets a value. Open must name the forgotten parameter instead of running with a
// null, which would look like a branch that was not found.
TEST_F(QueryTest, ParameterWithoutValueIsAnError)
{
    qryFilial.ParamByName("P_FILIAL").SetAsString("0001");
    try {
        qryFilial.Open();
        ADD_FAILURE() << "opened";
    } catch (const tk::Exception& e) {
        EXPECT_STREQ(e.what(), "query qryFilial: parameter 'P_TFILIAL' has no value");
    }
    EXPECT_FALSE(qryFilial.Active());
}

TEST_F(QueryTest, UnknownParameterNameIsAnError)
{
    try {
        qryFilial.ParamByName("P_OUTRO");
        ADD_FAILURE() << "found";
    } catch (const tk::Exception& e) {
        EXPECT_STREQ(e.what(), "query qryFilial: no parameter 'P_OUTRO'");
    }
}

// The fixture declares four fields but the new text returns only CDFILIAL. The three without a
// column make Open fail, and the query must not stay half open.
TEST_F(QueryTest, ResultWithoutADeclaredFieldFailsToOpen)
{
    qryFilial.SQL().Clear();
    qryFilial.SQL().Add("SELECT CDFILIAL FROM FILIAL");
    EXPECT_THROW(qryFilial.Open(), tk::EDatabaseError);
    EXPECT_FALSE(qryFilial.Active());
}

// Open runs whatever statement the text holds, so the connection itself has to refuse writes. The
// words after the query's name are SQLite's own.
TEST_F(QueryTest, TheHostDatabaseIsReadOnly)
{
    host::TADOIBQuery query("qryEscrita");
    query.SQL().Add("UPDATE FILIAL SET NMFILIAL = 'x'");
    try {
        query.Open();
        ADD_FAILURE() << "wrote";
    } catch (const tk::Exception& e) {
        EXPECT_STREQ(e.what(), "query qryEscrita: attempt to write a readonly database");
    }
}

TEST_F(QueryTest, SqlErrorsNameTheQuery)
{
    host::TADOIBQuery query("qryErro");
    query.SQL().Add("SELECT * FROM NAOEXISTE");
    try {
        query.Open();
        ADD_FAILURE() << "opened";
    } catch (const tk::Exception& e) {
        EXPECT_STREQ(e.what(), "query qryErro: no such table: NAOEXISTE");
    }
}

// The connection looks at the setting again when a query is opened, not just the first time, so a
// changed path takes effect without a restart.
TEST_F(QueryTest, FollowsTheHostDatabaseSetting)
{
    OpenBranch("", "T");
    EXPECT_EQ(host::dtmDBGeral().adcGeral.DatabaseFile(), file.Path());
    {
        // Declared before the override that uses its path. On leaving the block the setting is
        // restored first, then this file closes the connection and is removed.
        HostDatabaseFile other("other");
        host::SettingsOverride switched({{"HostDatabase", other.Path()}});
        OpenBranch("", "T");
        EXPECT_EQ(host::dtmDBGeral().adcGeral.DatabaseFile(), other.Path());
    }
}

TEST(HostConnection, MissingFileIsAClearError)
{
    // The folder is missing too, so SQLite could not create the file even if it were allowed to.
    host::SettingsOverride missing({{"HostDatabase", "/nonexistent/dir/host.db"}});
    host::THostConnection connection("adcTeste");
    try {
        connection.Open();
        ADD_FAILURE() << "opened";
    } catch (const tk::Exception& e) {
        EXPECT_STREQ(e.what(), "banco do host '/nonexistent/dir/host.db' não pôde ser aberto: unable to open database file");
    }
    EXPECT_FALSE(connection.Connected());
}

TEST(DataModule, NamesItsConnectionObjects)
{
    host::TdtmDBGeral& dm = host::dtmDBGeral();
    EXPECT_EQ(dm.adcGeral.Name(), "adcGeral");
    EXPECT_EQ(dm.dtbGeral.Name(), "dtbGeral");
    EXPECT_EQ(dm.ibtGeral.Name(), "ibtGeral");
    // Compares addresses: dtbGeral must refer to the module's own adcGeral, not to a second
    // connection.
    EXPECT_EQ(&dm.dtbGeral.Connection(), &dm.adcGeral);
}

}  // namespace

namespace {

// Writes into the test's host database.
void ExecOn(const std::string& path, const char* sql)
{
    sqlite3* db = nullptr;
    // ASSERT leaves only this helper, not the calling test.
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

}  // namespace

TEST_F(QueryTest, ANameLongerThanItsColumnIsCutAndTheListStillOpens)
{
    // 35 characters, accented ones among them, for a column of 30.
    ExecOn(file.Path(), "INSERT INTO FILIAL VALUES ('0004', 'Filial São José dos Campos e Região', '01', '333')");
    OpenBranch("", "T");
    EXPECT_EQ(Codes(), (std::vector<std::string>{"0001", "0002", "0003", "0004"}));
    qryFilial.Last();
    // The cut counts characters, not bytes: these 30 characters take 32 bytes in UTF-8, because ã
    // and é need two each.
    EXPECT_EQ(qryFilial.FieldByName("NMFILIAL").AsString(), "Filial São José dos Campos e R");
}

TEST_F(QueryTest, ACodeLongerThanItsColumnIsAClearError)
{
    // SQLite does not enforce declared text lengths, so the five-character code is stored and the
    // check has to happen on reading. A cut to "0005" would name a different branch, hence an
    // error and not a shortened value.
    ExecOn(file.Path(), "INSERT INTO FILIAL VALUES ('00055', 'Filial Nova', '01', '333')");
    try {
        OpenBranch("", "T");
        ADD_FAILURE() << "opened";
    } catch (const tk::Exception& e) {
        EXPECT_STREQ(e.what(), "O banco do host tem na coluna CDFILIAL o valor \"00055\", maior que os 4 caracteres do campo.");
    }
}

// Opening a FIFO for reading normally waits for a writer, so the kind of file must be checked
// before the open; without that check this test would hang instead of failing.
TEST(HostConnection, AFifoIsRefusedAtOnce)
{
    const std::string fifo =
        (std::filesystem::temp_directory_path() / ("host-query-fifo-" + std::to_string(::getpid()))).string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    host::SettingsOverride setting({{"HostDatabase", fifo}});
    host::THostConnection connection("adcTeste");
    try {
        connection.Open();
        ADD_FAILURE() << "opened";
    } catch (const tk::Exception& e) {
        EXPECT_EQ(std::string(e.what()), "banco do host '" + fifo + "' não é um arquivo comum");
    }
    std::filesystem::remove(fifo);
}
