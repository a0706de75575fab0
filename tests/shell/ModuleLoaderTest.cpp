// Loading screen modules: only plain names, only from the module directory,
// entered through IniProc; the forms they create are mirrored as MDI children.
#include <dlfcn.h>

#include <QAction>
#include <QLabel>
#include <QMenu>

#include "host/Settings.h"

#include "ShellTestSupport.h"
#include "shell/ModuleLoader.h"
#include "toolkit/Exceptions.h"

namespace {

// The build passes the directory in as a macro, so expected messages that contain a path are put
// together from it.
const std::string kModuleDir = SHELL_TEST_MODULE_DIR;

// Turns the tk::Exception of a failed Open into its text, so a test can compare the whole message.
// When Open succeeds, the placeholder makes the comparison fail with a readable value. Exceptions
// of other types pass through and fail the test.
std::string OpenFailure(shell::ModuleLoader& loader, const std::string& name)
{
    try {
        loader.Open(name);
    } catch (const tk::Exception& e) {
        return e.what();
    }
    return "(no failure)";
}

TEST(ModuleLoaderTest, OnlyPlainNamesAreModuleNames)
{
    struct Case {
        const char* name;
        bool valid;
    };
    // A valid name is later wrapped as lib<name>.so inside the directory, so "nope" is looked up
    // as libnope.so. A separator or ".." would lead out of that directory, and "libx.so" is a file
    // name, not a module name.
    const Case cases[] = {
        {"kvb17400", true}, {"shell_test-2", true}, {"", false},          {"../kvb17400", false},
        {"a/b", false},     {"a\\b", false},         {"/tmp/x", false},   {"libx.so", false},
        {"x y", false},     {"..", false},           {"ção", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shell::ModuleLoader::ValidName(c.name), c.valid) << c.name;
}

TEST(ModuleLoaderTest, RefusesWhatIsNoModuleOfItsDirectory)
{
    shell::ModuleLoader loader(kModuleDir);
    // The name is checked before the disk: this text is about the name, not about a missing file.
    EXPECT_EQ(OpenFailure(loader, "../modules/libshelltest"), "Nome de módulo inválido: \"../modules/libshelltest\"");
    EXPECT_EQ(OpenFailure(loader, "nope"), "Módulo não encontrado: nope (" + kModuleDir + "/libnope.so)");
    // Here the library file is found, and the failure comes from looking up its entry.
    EXPECT_EQ(OpenFailure(loader, "noentry"), "O módulo noentry não exporta IniProc");
    // An empty directory has its own message, even for a module that exists in kModuleDir.
    shell::ModuleLoader unconfigured("");
    EXPECT_EQ(OpenFailure(unconfigured, "shelltest"), "Diretório de módulos não configurado (ModuleDir)");
}

TEST(ModuleLoaderTest, ListsTheModulesOfItsDirectory)
{
    shell::ModuleLoader loader(kModuleDir);
    // noentry is listed although opening it fails: the listing does not tell whether a library
    // exports IniProc.
    EXPECT_EQ(loader.Available(), (std::vector<std::string>{"noentry", "shelltest"}));
}

TEST(ModuleLoaderTest, ConfiguredDirectoryComesFromTheSettings)
{
    {
        host::SettingsOverride set({{"ModuleDir", "/opt/modulos"}});
        EXPECT_EQ(shell::ConfiguredModuleDir("/fallback"), "/opt/modulos");
    }
    // An empty setting counts as none, so the fallback applies. The block above has already
    // destroyed the first override.
    host::SettingsOverride empty({{"ModuleDir", ""}});
    EXPECT_EQ(shell::ConfiguredModuleDir("/fallback"), "/fallback");
}

// Builds the window around a real loader, in place of the base fixture's own SetUp.
class ShellModuleTest : public shelltest::ShellFixture {
protected:
    void SetUp() override
    {
        // Qt needs its application object before the first widget is constructed.
        shelltest::App();
        loader = std::make_unique<shell::ModuleLoader>(kModuleDir);
        // The window gets a plain pointer to the loader, so the loader must be made first and
        // outlive it.
        window = std::make_unique<shell::ShellWindow>(loader.get());
        window->show();
        dialogs = std::make_unique<tk::ScopedDialogPresenter>(recorder);
    }
    void TearDown() override
    {
        // The base teardown runs while the loader still exists; only then is the loader released.
        ShellFixture::TearDown();
        loader.reset();
    }
    std::unique_ptr<shell::ModuleLoader> loader;
};

TEST_F(ShellModuleTest, OpeningAModuleShowsItsScreenAsAChildWindow)
{
    ASSERT_EQ(window->OpenModule("shelltest"), tk::DoorResult::Done);
    tk::TForm* form = tk::Screen().FindForm("frmTeste");
    ASSERT_NE(form, nullptr);
    shell::FormView* view = window->ViewOf(*form);
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->SubWindow()->isVisible());
    EXPECT_EQ(view->SubWindow()->windowTitle(), QString("Tela de Teste"));
    EXPECT_EQ(view->Find<QLabel>("lblTeste")->text(), QString("Olá"));
    // Opening again enters the module again; it brings the same window to the front.
    ASSERT_EQ(window->OpenModule("shelltest"), tk::DoorResult::Done);
    EXPECT_EQ(window->Views().size(), 1u);
    EXPECT_TRUE(loader->Loaded("shelltest"));
}

TEST_F(ShellModuleTest, ClosingTheWindowReleasesTheScreen)
{
    ASSERT_EQ(window->OpenModule("shelltest"), tk::DoorResult::Done);
    tk::TForm* form = tk::Screen().FindForm("frmTeste");
    ASSERT_NE(form, nullptr);
    window->ViewOf(*form)->SubWindow()->close();
    // From here on form may dangle, so the checks look the screen up by name instead of using the
    // pointer.
    shelltest::Settle();
    EXPECT_EQ(tk::Screen().FindForm("frmTeste"), nullptr);
    EXPECT_TRUE(window->Views().empty());
    // A new entry call creates a fresh screen.
    ASSERT_EQ(window->OpenModule("shelltest"), tk::DoorResult::Done);
    EXPECT_NE(tk::Screen().FindForm("frmTeste"), nullptr);
}

TEST_F(ShellModuleTest, FailuresAreShownInAnErrorBox)
{
    // The window reports a failure as a result and a box, whereas the loader itself throws.
    EXPECT_EQ(window->OpenModule("../shelltest"), tk::DoorResult::Failed);
    EXPECT_EQ(window->OpenModule("noentry"), tk::DoorResult::Failed);
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{"Nome de módulo inválido: \"../shelltest\"",
                                                    "O módulo noentry não exporta IniProc"}));
    EXPECT_TRUE(window->Views().empty());
}

TEST_F(ShellModuleTest, TheModuleMenuListsTheModules)
{
    QStringList names;
    // The menu is filled when it is about to show. Nothing pops it up here, so the signal is
    // emitted by hand before the actions are read.
    emit window->ModuleMenu().aboutToShow();
    for (QAction* a : window->ModuleMenu().actions())
        names << a->text();
    EXPECT_EQ(names, (QStringList{"noentry", "shelltest"}));
    // Index 1 is shelltest, the second name of the list just compared.
    window->ModuleMenu().actions().at(1)->trigger();
    EXPECT_NE(tk::Screen().FindForm("frmTeste"), nullptr);
}

}  // namespace
