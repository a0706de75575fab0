// The kinds of control: Accept calls the visitor's overload of the
// control's own class, and an overload left out falls back to the base.
#include <gtest/gtest.h>

#include <string>

#include "toolkit/ComCtrls.h"
#include "toolkit/DBGrids.h"
#include "toolkit/StdCtrls.h"

namespace {

struct Kinds : tk::ControlVisitor {
    std::string seen;
    void Visit(tk::TControl&) override { seen = "control"; }
    void Visit(tk::TWinControl&) override { seen = "windowed"; }
    void Visit(tk::TCustomEdit&) override { seen = "edit"; }
    void Visit(tk::TLabel&) override { seen = "label"; }
};

struct WithMasks : Kinds {
    using Kinds::Visit;
    void Visit(tk::TMaskEdit&) override { seen = "mask"; }
};

// A control of another layer, derived from one of the toolkit's.
class FlatButton : public tk::TSpeedButton {};

std::string KindOf(tk::TControl& control, Kinds&& visitor)
{
    control.Accept(visitor);
    return visitor.seen;
}

TEST(ControlVisitor, EachKindReachesItsOwnOverloadOrItsBases)
{
    tk::TLabel label;
    tk::TEdit edit;
    tk::TMaskEdit mask;
    tk::TPanel panel;
    tk::TDBGrid grid;
    tk::TPageControl pages;
    tk::TImage image;
    FlatButton button;
    const std::pair<tk::TControl*, const char*> cases[] = {
        {&label, "label"},      {&edit, "edit"},        {&mask, "edit"},   {&panel, "windowed"},
        {&grid, "windowed"},    {&pages, "windowed"},   {&image, "control"}, {&button, "control"},
    };
    for (const auto& [control, kind] : cases) EXPECT_EQ(KindOf(*control, Kinds{}), kind) << kind;
    EXPECT_EQ(KindOf(mask, WithMasks{}), "mask");
    EXPECT_EQ(KindOf(edit, WithMasks{}), "edit");
}

}  // namespace
