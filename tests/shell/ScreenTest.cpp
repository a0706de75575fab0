// The real screen module in the shell: real Qt events on the widgets reach
// the screen's handlers through the toolkit's doors.
#include <filesystem>

#include <QAccessible>
#include <QAction>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>
#include <QLineEdit>
#include <QTableWidget>
#include <QToolButton>

#include "ScreenSupport.h"

namespace {

using shelltest::Client;

// Rows chosen for what the tests compare: 1 and 2 share a name but only 1 is the principal client,
// which lets the bold text be measured, and only 4 starts out marked. The registration keeps its
// default.
const std::vector<Client> kClients = {
    {"000001", "Comercial Alfa", "N", "S"},
    {"000002", "Comercial Alfa", "N", "N"},
    {"000003", "Distribuidora Beta", "N", "N"},
    {"000004", "Mercado Gama", "S", "N"},
};

// Opens the screen on a scripted server before each test. The script is set before OpenScreen, so
// a call made while the module opens already finds its handler.
class ScreenInShellTest : public shelltest::ScreenInShell {
protected:
    void SetUp() override
    {
        ScreenInShell::SetUp();
        shelltest::ScriptServer(server, kClients);
        OpenScreen();
    }
    // Brings the screen to the state most mark and run tests start from: branch 0002 with its four
    // clients. Calls and boxes recorded on the way are dropped, so that a test sees only what it
    // causes itself.
    void LoadBranch()
    {
        TypeBranchAndLeave("0002");
        ASSERT_TRUE(Clients().Active()) << ::testing::PrintToString(BoxTexts());
        server.ClearCalls();
        recorder.Clear();
    }
    // Reads the mark by moving the dataset to the record (counted from 1) and back again, so a
    // test can look at record 2 while record 3 stays current.
    std::string MarkOf(int recNo)
    {
        tk::TClientDataSet& clients = Clients();
        const int keep = clients.RecNo();
        clients.SetRecNo(recNo);
        const std::string mark = clients.FieldByName("IDCHECKCLIE").AsString();
        clients.SetRecNo(keep);
        return mark;
    }
};

TEST_F(ScreenInShellTest, TheScreenOpensAsAChildWindowWithItsLayout)
{
    shell::FormView& view = View();
    EXPECT_EQ(view.SubWindow()->windowTitle(), QString("Cálculo da Apuração (Gestão Mista)"));
    // Trimmed, so blanks around the code in the box don't count. The code 0001 is the one in the
    // fixture's branch settings, and Matriz is its name in the FILIAL table.
    EXPECT_EQ(WidgetOf<QLineEdit>(Screen(), "medCdFilial").text().trimmed(), QString("0001"));
    EXPECT_EQ(WidgetOf<QLineEdit>(Screen(), "edtNmFilial").text(), QString("Matriz"));
    auto& apurar = WidgetOf<QToolButton>(Screen(), "sbtApurar");
    EXPECT_FALSE(apurar.isEnabled());
    EXPECT_EQ(apurar.toolTip(), QString("Apurar Faturamento"));
    EXPECT_FALSE(apurar.icon().isNull());
    EXPECT_EQ(apurar.geometry(), QRect(184, 3, 25, 22));
    EXPECT_EQ(WidgetOf(Screen(), "medCdFilial").geometry(), QRect(45, 6, 52, 21));
    // Both tabs, the invoice tab disabled; the status panel hidden.
    auto& pages = static_cast<shell::PageControlView&>(WidgetOf(Screen(), "pgcPadrao"));
    // Fatal, because the checks below read tabs 0 and 1.
    ASSERT_EQ(pages.Tabs().count(), 2);
    EXPECT_EQ(pages.Tabs().tabText(0), QString("Clientes"));
    EXPECT_EQ(pages.Tabs().tabText(1), QString("Notas de Entrada"));
    EXPECT_FALSE(pages.Tabs().isTabEnabled(1));
    EXPECT_FALSE(WidgetOf(Screen(), "panStatus").isVisible());
}

TEST_F(ScreenInShellTest, TheScreensMenusAreMergedWithCtrlR)
{
    // Found by object name, so a changed caption fails the text check below and not the search.
    QAction* apurFat = nullptr;
    QStringList tops;
    for (QAction* top : window->menuBar()->actions()) {
        tops << top->text();
        if (QMenu* menu = top->menu())
            for (QAction* a : menu->actions())
                if (a->objectName() == "mnuApurFat")
                    apurFat = a;
    }
    EXPECT_TRUE(tops.contains("&Operação")) << tops.join(",").toStdString();
    EXPECT_TRUE(tops.contains("&Manutenção")) << tops.join(",").toStdString();
    ASSERT_NE(apurFat, nullptr);
    EXPECT_EQ(apurFat->text(), QString("Apurar &Faturamento"));
    EXPECT_EQ(apurFat->shortcut(), QKeySequence("Ctrl+R"));
    // Disabled like the toolbar button, as no client list is loaded yet.
    EXPECT_FALSE(apurFat->isEnabled());
}

TEST_F(ScreenInShellTest, TypingABranchAndLeavingTheBoxLoadsTheList)
{
    TypeBranchAndLeave("0002");
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{});
    ASSERT_TRUE(Clients().Active());
    EXPECT_EQ(Clients().RecordCount(), 4);
    const std::vector<std::string> calls = server.CallStrings();
    // Only the first two calls are pinned, in their order: the billing check comes before the
    // client list. Further calls may follow.
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[0], "GetFiliFatur(0002)");
    EXPECT_EQ(calls[1], "GetClienFilial(0002, 0001)");
    EXPECT_EQ(WidgetOf<QLineEdit>(Screen(), "edtNmFilial").text(), QString("Filial Centro"));
    // The grid shows the rows; the busy overlay was painted while the list loaded.
    EXPECT_EQ(Control<tk::TDBGrid>("dbgPadrao").VisibleRecNos().size(), 4u);
    // LastOverlay still gives the overlay after the load has ended, which is how its paints can be
    // counted here; Overlay is null again by then.
    ASSERT_NE(presenters->Busy().LastOverlay(), nullptr);
    EXPECT_GE(presenters->Busy().LastOverlay()->PaintCount(), 1);
    EXPECT_EQ(presenters->Busy().Overlay(), nullptr);
}

TEST_F(ScreenInShellTest, AnUnknownBranchShowsTheCataloguesErrorText)
{
    // The scripted GetFiliFatur would accept 0009; it is the FILIAL table that has no such row.
    TypeBranchAndLeave("0009");
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{"Filial não cadastrada"}));
    EXPECT_EQ(recorder.History().at(0).request.kind, tk::DialogKind::Error);
    EXPECT_FALSE(Clients().Active());
    // The focus went back to the branch box, in the model and in Qt.
    EXPECT_EQ(Screen().ActiveControl(), Screen().FindComponent("medCdFilial"));
    EXPECT_EQ(View().focusWidget(), &WidgetOf(Screen(), "medCdFilial"));
}

TEST_F(ScreenInShellTest, ABranchWithoutBillingShowsItsCatalogueText)
{
    // The opposite case to 0009: branch 0003 is in the FILIAL table, but GetFiliFatur answers it
    // without a row.
    TypeBranchAndLeave("0003");
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{"Filial deve estar cadastrada para o tipo de faturamento mandato."}));
}

TEST_F(ScreenInShellTest, AClickInAMarkCellTogglesTheMark)
{
    LoadBranch();
    ASSERT_EQ(MarkOf(2), "N");
    // Visible rows count from 0 and records from 1, so row 1 is record 2.
    ClickCell("dbgPadrao", 1, "IDCHECKCLIE");
    EXPECT_EQ(Clients().RecNo(), 2);
    EXPECT_EQ(MarkOf(2), "S");
    EXPECT_TRUE(WidgetOf<QToolButton>(Screen(), "sbtApurar").isEnabled());
    // A click in another column moves the row and leaves the marks alone.
    ClickCell("dbgPadrao", 2, "NMRAZSOCCLIE");
    EXPECT_EQ(Clients().RecNo(), 3);
    EXPECT_EQ(MarkOf(2), "S");
    EXPECT_EQ(MarkOf(3), "N");
    // Unmarking writes the client's control record.
    ClickCell("dbgPadrao", 1, "IDCHECKCLIE");
    EXPECT_EQ(MarkOf(2), "N");
    const auto names = server.CallNames();
    EXPECT_NE(std::find(names.begin(), names.end(), "ProUpdateCtrlApurFat"), names.end());
}

TEST_F(ScreenInShellTest, SpaceTogglesAndCtrlSpaceInvertsEveryMark)
{
    LoadBranch();
    ClickCell("dbgPadrao", 2, "NMRAZSOCCLIE");
    // Space acts on the current record, which the click in the name column made record 3 without
    // touching a mark.
    QTest::keyClick(&GridWidget("dbgPadrao"), Qt::Key_Space);
    EXPECT_EQ(MarkOf(3), "S");
    // The marks go from N N S S to S S N N; records 1 and 3 show that both directions are
    // inverted.
    QTest::keyClick(&GridWidget("dbgPadrao"), Qt::Key_Space, Qt::ControlModifier);
    EXPECT_EQ(MarkOf(1), "S");
    EXPECT_EQ(MarkOf(3), "N");
}

TEST_F(ScreenInShellTest, CtrlRStartsARun)
{
    LoadBranch();
    ClickCell("dbgPadrao", 1, "IDCHECKCLIE");
    ASSERT_EQ(MarkOf(2), "S");
    // Leaves out the calls made by marking, so the names below belong to the run alone.
    server.ClearCalls();
    QTest::keyClick(&GridWidget("dbgPadrao"), Qt::Key_R, Qt::ControlModifier);
    const auto names = server.CallNames();
    EXPECT_NE(std::find(names.begin(), names.end(), "ProApurac_GesDireta"), names.end())
        << ::testing::PrintToString(server.CallStrings());
    // Fatal, because back() on an empty history would be undefined.
    ASSERT_FALSE(recorder.History().empty());
    EXPECT_EQ(recorder.History().back().request.kind, tk::DialogKind::Information);
    EXPECT_EQ(recorder.History().back().request.text, "A apuração foi realizada com sucesso.");
    // The list was loaded again after the run; the status panel is gone again.
    const auto run = std::find(names.begin(), names.end(), "ProApurac_GesDireta");
    EXPECT_NE(std::find(run, names.end(), "GetClienFilial"), names.end());
    EXPECT_FALSE(WidgetOf(Screen(), "panStatus").isVisible());
}

TEST_F(ScreenInShellTest, TheSearchButtonListsTheBranchQuery)
{
    std::vector<std::vector<QString>> listed;
    // OnOpen only queues the work: the zero timer fires once the dialog's event loop runs, and
    // there it reads the table, picks a row and accepts. With the dialog as context, the timer is
    // dropped if the dialog goes first.
    presenters->Search().OnOpen = [&](shell::SearchDialog& dialog) {
        QTimer::singleShot(0, &dialog, [&dialog, &listed] {
            QTableWidget& table = dialog.Table();
            for (int r = 0; r < table.rowCount(); ++r) {
                listed.emplace_back();
                // A cell without an item gives an empty string, so each listed row keeps one entry
                // per column.
                for (int c = 0; c < table.columnCount(); ++c)
                    listed.back().push_back(table.item(r, c) ? table.item(r, c)->text() : QString());
            }
            // Row 1 is the second branch, 0002, which differs from the 0001 the screen opened
            // with; the box must therefore change.
            table.selectRow(1);
            dialog.accept();
        });
    };
    QTest::mouseClick(&WidgetOf<QToolButton>(Screen(), "btpFilial"), Qt::LeftButton);
    // One entry for each branch that CreateHostDatabase inserts; fatal because listed[1] is read
    // next.
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[1].at(0), QString("0002"));
    EXPECT_TRUE(std::find(listed[1].begin(), listed[1].end(), QString("Filial Centro")) != listed[1].end());
    EXPECT_EQ(WidgetOf<QLineEdit>(Screen(), "medCdFilial").text().trimmed(), QString("0002"));
    EXPECT_EQ(WidgetOf<QLineEdit>(Screen(), "edtNmFilial").text(), QString("Filial Centro"));
}

TEST_F(ScreenInShellTest, ScreenshotAfterABranchLoad)
{
    LoadBranch();
    // Lets pending paints finish before the window is grabbed.
    shelltest::Settle();
    shell::GridView& grid = GridWidget("dbgPadrao");
    const QImage shot = window->grab().toImage();
    const std::filesystem::path dir = std::filesystem::path(APURFAT_BUILD_DIR) / "artifacts";
    // Saving an image does not create missing directories.
    std::filesystem::create_directories(dir);
    const std::string file = (dir / "shell-branch-load.png").string();
    ASSERT_TRUE(shot.save(QString::fromStdString(file)));
    // The shot covers the whole window while cell rectangles are relative to the grid, so each
    // pixel lookup adds this offset.
    const QPoint origin = grid.mapTo(window.get(), QPoint(0, 0));
    auto& dbg = Control<tk::TDBGrid>("dbgPadrao");

    // The mark cell of the marked client (row 4) shows the check image:
    // every pixel of the image that is not olive is on the screen as it is.
    const tk::TBitmap& check = Control<tk::TImage>("imgCheck").Picture();
    const tk::TRect markCell = dbg.CellRect(3, 0);
    int compared = 0;
    // Clipped to the cell, since an image larger than the cell is cut off there. The image is
    // expected 2 pixels in from the cell's left edge and level with its top.
    for (int y = 0; y < std::min(check.Height(), markCell.Height()); ++y)
        for (int x = 0; x < check.Width() && markCell.left + 2 + x < markCell.right; ++x) {
            const tk::TColor c = check.Pixel(x, y);
            // Olive stands for the transparent part of the image, where the cell's background
            // shows instead.
            if (c == tk::clOlive)
                continue;
            const QColor shown(shot.pixel(origin + QPoint(markCell.left + 2 + x, markCell.top + y)));
            EXPECT_EQ(shown, QColor(c.R(), c.G(), c.B())) << "pixel " << x << "," << y;
            ++compared;
        }
    // Without this the loop could pass with nothing compared, for instance with an image that is
    // all olive.
    EXPECT_GT(compared, 20);

    // The principal client's name is bold: the same name carries more ink
    // in its row (1) than in the other client's row (2).
    auto ink = [&](int visibleRow) {
        const tk::TRect cell = dbg.CellRect(visibleRow, 2);
        int dark = 0;
        for (int y = cell.top; y < cell.bottom; ++y)
            for (int x = cell.left; x < cell.right; ++x)
                dark += qGray(shot.pixel(origin + QPoint(x, y))) < 128;
        return dark;
    };
    // The ink can be compared only if both names are the same. CellText takes record numbers from
    // 1 here, whereas CellRect takes visible rows from 0.
    ASSERT_EQ(dbg.CellText(1, 2), dbg.CellText(2, 2));
    // Bold must give more than a tenth extra: with 200 dark pixels in the plain name, the bold one
    // needs at least 221.
    EXPECT_GT(ink(0), ink(1) * 11 / 10);
    // Rules out a plain name that was not drawn at all, against which any ink would count as bold.
    EXPECT_GT(ink(1), 0);
}

}  // namespace

namespace {

// Every toolbar button, box and the grid as assistive technology finds
// them: a name and a role; the grid a table of the records' cells, as the
// grid shows them, with the current record selected.
TEST_F(ScreenInShellTest, ControlsHaveAccessibleNamesAndTheGridIsATable)
{
    LoadBranch();
    // An empty `name` means that the control needs some accessible name, whichever it is;
    // otherwise the text must match exactly.
    struct Case {
        const char* control;
        QAccessible::Role role;
        QString name;
    };
    const Case cases[] = {
        {"medCdFilial", QAccessible::EditableText, "Filial"},
        {"sbtApurar", QAccessible::Button, ""},
        {"sbtAjuda", QAccessible::Button, "Ajuda"},
        {"sbtLocalizar", QAccessible::Button, ""},
        {"dbgPadrao", QAccessible::Table, "Clientes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.control);
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&WidgetOf(Screen(), c.control));
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->role(), c.role);
        EXPECT_FALSE(a->text(QAccessible::Name).isEmpty());
        if (!c.name.isEmpty()) {
            EXPECT_EQ(a->text(QAccessible::Name), c.name);
        }
    }
    // Every button of the toolbars has a name.
    for (QToolButton* button : View().findChildren<QToolButton*>()) {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(button);
        ASSERT_NE(a, nullptr);
        EXPECT_FALSE(a->text(QAccessible::Name).isEmpty()) << button->objectName().toStdString();
    }

    tk::TDBGrid& grid = Control<tk::TDBGrid>("dbgPadrao");
    QAccessibleTableInterface* table = QAccessible::queryAccessibleInterface(&GridWidget("dbgPadrao"))->tableInterface();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->rowCount(), Clients().RecordCount());
    EXPECT_EQ(table->columnCount(), grid.Columns().Count());
    const int name = grid.Columns().IndexOf(*grid.Columns().Find("NMRAZSOCCLIE"));
    EXPECT_EQ(table->columnDescription(name).toStdString(), grid.Columns()[name].Title().Caption());
    // Puts the cursor on a known record, so `at` is 1 and the selected row checked at the end is
    // row 0.
    Clients().SetRecNo(1);
    const int at = Clients().RecNo();
    for (int row = 0; row < table->rowCount(); ++row) {
        QAccessibleInterface* cell = table->cellAt(row, name);
        ASSERT_NE(cell, nullptr);
        // The expected text is read by moving the cursor to the row's record, and the cursor goes
        // back before the cell is asked. A cell that read the current record would thus give the
        // first name in every row.
        Clients().SetRecNo(row + 1);
        const std::string expected = Clients().FieldByName("NMRAZSOCCLIE").DisplayText();
        Clients().SetRecNo(at);
        EXPECT_EQ(cell->text(QAccessible::Name).toStdString(), expected);
        EXPECT_EQ(cell->role(), QAccessible::Cell);
        EXPECT_EQ(cell->tableCellInterface()->rowIndex(), row);
    }
    EXPECT_EQ(Clients().RecNo(), at);  // reading the cells never moved the cursor
    EXPECT_EQ(table->selectedRows(), QList<int>{at - 1});
}

}  // namespace
