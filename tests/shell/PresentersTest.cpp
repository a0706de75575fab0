// The shell's message boxes and search dialog.
#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QFontMetrics>
#include <QTest>
#include <QTimer>

#include "ShellTestSupport.h"
#include "shell/QtPresenters.h"

namespace {

// Reads the captions in answer order, because QMessageBox arranges its buttons by role and
// platform. The presenter stores each button's index in the "answer" property: for Sim, Não,
// Cancelar these are 0, 1 and 2.
QStringList ButtonTexts(QMessageBox& box)
{
    QStringList texts;
    // The buttons in the order the request gave them (their answer).
    QList<QAbstractButton*> buttons = box.buttons();
    std::sort(buttons.begin(), buttons.end(), [](QAbstractButton* a, QAbstractButton* b) {
        return a->property("answer").toInt() < b->property("answer").toInt();
    });
    for (QAbstractButton* b : buttons)
        texts << b->text();
    return texts;
}

/// Clicks the button with this caption in the modal box once it is open.
void ClickWhenOpen(const QString& caption)
{
    // A modal box blocks its caller in an event loop of its own, so the click is queued beforehand
    // and runs inside that loop. Call this before the call that opens the box, with the exact
    // caption shown.
    QTimer::singleShot(0, [caption] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        for (QAbstractButton* b : box->buttons())
            if (b->text() == caption)
                b->click();
    });
}

TEST(QtDialogPresenterTest, BoxesByKind)
{
    shelltest::App();
    struct Case {
        tk::DialogKind kind;
        QMessageBox::Icon icon;
        QStringList buttons;
    };
    // These requests name no buttons, so the expected captions are the defaults of each kind: a
    // confirmation gets two, the others only OK.
    const Case cases[] = {
        {tk::DialogKind::Error, QMessageBox::Critical, {"OK"}},
        {tk::DialogKind::Information, QMessageBox::Information, {"OK"}},
        {tk::DialogKind::Warning, QMessageBox::Warning, {"OK"}},
        {tk::DialogKind::Confirmation, QMessageBox::Question, {"OK", "Cancelar"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(tk::DialogKindName(c.kind));
        // The box has no parent, so the test owns it and deletes it through the pointer. The
        // request's title is empty, which is why the title passed to BuildBox is expected.
        std::unique_ptr<QMessageBox> box(shell::QtDialogPresenter::BuildBox(
            tk::DialogRequest{c.kind, {}, "Filial não cadastrada.", {}}, nullptr, "Apuração"));
        EXPECT_EQ(box->icon(), c.icon);
        EXPECT_EQ(box->text(), QString("Filial não cadastrada."));
        EXPECT_EQ(box->windowTitle(), QString("Apuração"));
        EXPECT_EQ(ButtonTexts(*box), c.buttons);
    }
}

// The toolkit's captions in Portuguese, the safe choice the default of a
// question that removes something, and a title never cut.
TEST(QtDialogPresenterTest, ButtonsInPortugueseAndRemovingIsNeverTheDefault)
{
    shelltest::App();
    struct Case {
        tk::DialogRequest request;
        QStringList buttons;
        QString defaultButton;
    };
    // English captions come out translated, and missing ones are filled in. Both questions about
    // removing default to Cancelar, whereas "Gravar as alterações?" keeps the first button, OK.
    const Case cases[] = {
        {{tk::DialogKind::Confirmation, {}, tk::DeleteRecordQuestion, {"OK", "Cancel"}}, {"OK", "Cancelar"}, "Cancelar"},
        {{tk::DialogKind::Confirmation, {}, "Confirma Exclusão?", {"OK", "Cancel"}}, {"OK", "Cancelar"}, "Cancelar"},
        {{tk::DialogKind::Confirmation, {}, "Gravar as alterações?", {}}, {"OK", "Cancelar"}, "OK"},
        {{tk::DialogKind::Question, {}, "Continuar?", {"Yes", "No"}}, {"Sim", "Não"}, "Sim"},
        {{tk::DialogKind::Error, {}, "Filial não cadastrada.", {}}, {"OK"}, "OK"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request.text);
        std::unique_ptr<QMessageBox> box(shell::QtDialogPresenter::BuildBox(c.request, nullptr, "Apuração"));
        EXPECT_EQ(ButtonTexts(*box), c.buttons);
        ASSERT_NE(box->defaultButton(), nullptr);
        EXPECT_EQ(box->defaultButton()->text(), c.defaultButton);
        // Escape belongs to the last button, which for a box with a single button is OK itself.
        EXPECT_EQ(box->escapeButton()->text(), c.buttons.back());
    }
    // Enter on the toolkit's delete question answers Cancelar (1).
    shell::QtDialogPresenter presenter(nullptr, "Apuração de Faturamento - Cálculo da Apuração (Gestão Mista)");
    // Queued before the question is asked, since ConfirmOkCancel returns only once the box is
    // answered. The width is measured against the title in the box's own font.
    QTimer::singleShot(0, [] {
        QWidget* box = QApplication::activeModalWidget();
        ASSERT_NE(box, nullptr);
        const QString title = box->windowTitle();
        EXPECT_GE(box->width(), QFontMetrics(box->font()).horizontalAdvance(title)) << "the title is cut";
        QTest::keyClick(box, Qt::Key_Return);
    });
    // ConfirmOkCancel takes no presenter, so this one is installed for the rest of the scope.
    // Declared after the presenter, it is destroyed first and never refers to a dead one.
    const tk::ScopedDialogPresenter installed(presenter);
    EXPECT_FALSE(tk::ConfirmOkCancel(tk::DeleteRecordQuestion));
}

TEST(QtDialogPresenterTest, QuestionButtonsCarryTheCaptionsOfTheRequest)
{
    shelltest::App();
    // This request brings its own title, which wins over the "x" given to BuildBox, and its
    // Portuguese captions stay as they are.
    const tk::DialogRequest question{tk::DialogKind::Question, "Apuração", "Considerar somente as notas selecionadas?",
                                     {"Sim", "Não", "Cancelar"}};
    std::unique_ptr<QMessageBox> box(shell::QtDialogPresenter::BuildBox(question, nullptr, "x"));
    EXPECT_EQ(ButtonTexts(*box), (QStringList{"Sim", "Não", "Cancelar"}));
    EXPECT_EQ(box->windowTitle(), QString("Apuração"));
    EXPECT_EQ(box->escapeButton()->text(), QString("Cancelar"));

    shell::QtDialogPresenter presenter(nullptr, "Apuração");
    ClickWhenOpen("Não");
    // The answer is the index of the caption in the request: Não is 1 and Sim is 0.
    EXPECT_EQ(presenter.Present(question), 1);
    ClickWhenOpen("Sim");
    EXPECT_EQ(presenter.Present(question), 0);
}

TEST(SearchDialogTest, ListsTheRowsAndAnswersThePick)
{
    shelltest::App();
    // The last value is the zero-based row selected at the start: 1 is "Filial Norte".
    const host::SearchRequest request{"Filial", {"Código", "Nome"},
                                      {{"0001", "Matriz"}, {"0002", "Filial Norte"}, {"0003", "Filial Sul"}}, 1};
    shell::SearchDialog dialog(request, nullptr);
    EXPECT_EQ(dialog.windowTitle(), QString("Filial"));
    ASSERT_EQ(dialog.Table().rowCount(), 3);
    EXPECT_EQ(dialog.Table().horizontalHeaderItem(1)->text(), QString("Nome"));
    EXPECT_EQ(dialog.Table().item(2, 1)->text(), QString("Filial Sul"));
    EXPECT_EQ(dialog.Table().selectionModel()->selectedRows().front().row(), 1);

    shell::QtSearchPresenter presenter(nullptr);
    // ChooseRow blocks until the dialog closes, so the hook only queues the pick for the dialog's
    // event loop. Passing the dialog as context drops the timer if the dialog is destroyed first.
    presenter.OnOpen = [](shell::SearchDialog& d) {
        QTimer::singleShot(0, &d, [&d] {
            d.Table().selectRow(2);
            d.accept();
        });
    };
    // The answer is the row's index, 2, and not its code "0003".
    EXPECT_EQ(presenter.ChooseRow(request), std::optional<int>(2));
    presenter.OnOpen = [](shell::SearchDialog& d) { QTimer::singleShot(0, &d, [&d] { d.reject(); }); };
    // Cancelling gives no row at all, although row 1 was already selected when the dialog opened.
    EXPECT_EQ(presenter.ChooseRow(request), std::nullopt);
}

}  // namespace
