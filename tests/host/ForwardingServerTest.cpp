// The stand-ins' base: every method reaches the target with its arguments
// (by-reference ones written back), Before and After run around each call,
// and without a target a method answers Unanswered.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "standin/RecordingServer.h"
#include "wire/ForwardingServer.h"

namespace {

// Notes the Before and After hooks in one list together with the method's name from its Spec,
// which lets the test see that each pair encloses its own call and does not mix with the next.
class Counting : public wire::ForwardingServer {
public:
    using Forwarding::Forwarding;
    std::vector<std::string> seen;

protected:
    void Before(wire::Method m) override { seen.push_back("before " + std::string(wire::Spec(m).name)); }
    void After(wire::Method m) override { seen.push_back("after " + std::string(wire::Spec(m).name)); }
};

TEST(ForwardingServer, EveryArgumentReachesTheTargetAndReferencesComeBack)
{
    standin::RecordingServer target;
    // SetRef counts arguments from zero: 2 is lanc and 7 is selected in the call below.
    target.Handle("ProApurac_GesMinte", [](const standin::RecordedCall&) {
        return standin::Reply::Ok().SetRef(2, std::string("0000000009")).SetRef(7, std::string("S"));
    });
    target.Script("ProPrxLancNFAF", standin::Reply::Text("0000000003"));
    Counting server(target);
    std::string lanc = "0000000001", number = "0000000002", selected = "N";
    EXPECT_TRUE(server.ProApurac_GesMinte("0001", "0002", lanc, "000100007", 46296, 46326, number, selected).ok);
    EXPECT_EQ(server.ProPrxLancNFAF("0001", 7), "0000000003");
    EXPECT_EQ(lanc, "0000000009");
    // Argument 6 got no SetRef in the reply, so the caller's value must survive the call.
    EXPECT_EQ(number, "0000000002");
    EXPECT_EQ(selected, "S");
    // The target records the arguments as they arrived: lanc appears as 0000000001, although the
    // caller holds 0000000009 by now.
    EXPECT_EQ(target.CallStrings(),
              (std::vector<std::string>{
                  "ProApurac_GesMinte(0001, 0002, 0000000001, 000100007, 46296, 46326, 0000000002, N)",
                  "ProPrxLancNFAF(0001, 7)"}));
    EXPECT_EQ(server.seen, (std::vector<std::string>{"before ProApurac_GesMinte", "after ProApurac_GesMinte",
                                                     "before ProPrxLancNFAF", "after ProPrxLancNFAF"}));
}

TEST(ForwardingServer, WithoutATargetAMethodAnswersUnanswered)
{
    // Built without a target, so its calls end in Unanswered, and this override turns that into a
    // failure naming the method.
    struct Refusing : wire::ForwardingServer {
        wire::ServerResult Unanswered(wire::Method m) override
        {
            return wire::ServerResult::Failure(std::string(wire::Spec(m).name) + " not here");
        }
    } refusing;
    wire::ForwardingServer plain;
    std::string number;
    EXPECT_TRUE(plain.UpNotaFatur("0001", number, "0001", "01", 0, 0).ok);
    // This method returns text and has no ok flag, so without a target the caller sees just an
    // empty string.
    EXPECT_EQ(plain.ProPrxApurFat("0001"), "");
    const auto r = refusing.GetFiliFatur("0001");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "GetFiliFatur not here");
}

}  // namespace
