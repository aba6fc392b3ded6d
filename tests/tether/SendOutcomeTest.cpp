// Sends to a partner that pairs and connects like a real one and then answers
// the first resource as scripted: what the sender tells of it, through the
// reasons (TrySend…) and through the product's results (Send…), and what the
// next send on the same link finds.
#include <ostream>
#include <string>
#include <tuple>

#include "support/ScriptedPartner.h"
#include "TetherTestSupport.h"

using namespace zorvinka::tethertest;
using namespace zorvinka::tether;
using Answer = ScriptedPartner::Answer;

namespace {

enum class Content {
    Text,
    Stream
};
enum class Api {
    Reasons,  // TrySendString / TrySendStream
    Product   // SendString / SendStream
};

struct SendCase {
    const char* name;
    Answer answer;      // to the first resource
    TSendResult first;  // how the first send ends
    const char* words;  // part of its error text
    TSendResult next;   // how a second send on the same link ends
};

const SendCase kCases[] = {
    {"acknowledged", Answer::Acknowledge, TSendResult::Acknowledged, "", TSendResult::Acknowledged},
    {"wrongSequence", Answer::WrongSequence, TSendResult::NotAcknowledged, "something else than the acknowledgement",
     TSendResult::NotConnected},
    {"otherFrame", Answer::OtherFrame, TSendResult::NotAcknowledged, "something else than the acknowledgement",
     TSendResult::NotConnected},
    {"closedAfterData", Answer::CloseAfterData, TSendResult::Broken, "closed by partner", TSendResult::NotConnected},
    // Ended by the sender's own silence limit, not by anything the partner did.
    {"silent", Answer::Silent, TSendResult::Broken, "partner silent", TSendResult::NotConnected},
};

using Param = std::tuple<SendCase, Content, Api>;

void PrintTo(const SendCase& c, std::ostream* os) { *os << c.name; }
void PrintTo(Content c, std::ostream* os) { *os << (c == Content::Text ? "text" : "stream"); }
void PrintTo(Api a, std::ostream* os) { *os << (a == Api::Reasons ? "reasons" : "product"); }

void ShortSilence(TetheringSettings& s)
{
    s.deadAfterSilence = std::chrono::milliseconds(1500);
    s.keepAliveInterval = std::chrono::milliseconds(300);
}

// More than one chunk, so that the answer follows the last of several.
const Bytes kStreamContent(kMaxChunkBody + 1000, 0x5A);
const std::string kText = "ahoj ěščř";

class SendOutcomeTest : public ::testing::TestWithParam<Param> {
protected:
    // The send through the API of this row, checked against the reason it
    // should end with. The product's sends say true only when acknowledged,
    // raise the error when not connected, and say false otherwise.
    void SendAndExpect(const std::string& hint, TSendResult expected, const std::string& words)
    {
        const bool text = std::get<Content>(GetParam()) == Content::Text;
        TMemoryStream stream(kStreamContent);
        if (std::get<Api>(GetParam()) == Api::Reasons) {
            const auto outcome = a.OnGui([&] {
                return text ? a.profile->TrySendString(profile, hint, kText)
                            : a.profile->TrySendStream(profile, hint, stream);
            });
            EXPECT_EQ(outcome.Result, expected) << outcome.Error;
            // A failure on the link carries the channel's own words around the part we know.
            if (expected == TSendResult::Acknowledged || expected == TSendResult::NotConnected)
                EXPECT_EQ(outcome.Error, words);
            else
                EXPECT_NE(outcome.Error.find(words), std::string::npos) << outcome.Error;
            return;
        }
        std::string error;
        const bool sent = a.OnGui([&] {
            try {
                return text ? a.profile->SendString(profile, hint, kText)
                            : a.profile->SendStream(profile, hint, stream);
            } catch (const ETetheringError& e) {
                error = e.what();
                return false;
            }
        });
        EXPECT_EQ(sent, expected == TSendResult::Acknowledged);
        EXPECT_EQ(error, expected == TSendResult::NotConnected ? words : "");
    }

    std::string NotConnectedText() const { return "Profile " + profile.ProfileIdentifier + " is not connected"; }

    DiscoveryPort port;
    ScriptedPartner partner{port.Port(), "T", "1", {{1, std::get<SendCase>(GetParam()).answer}}};
    Partner a{port.Port(), "T", "1", "A", ShortSilence};
    TTetheringProfileInfo profile;
};

TEST_P(SendOutcomeTest, TheSenderTellsHowThePartnerAnswered)
{
    const SendCase c = std::get<SendCase>(GetParam());
    profile = PairAndLearn(a, partner.Id());
    ASSERT_EQ(profile.ProfileIdentifier, partner.ProfileId());
    ASSERT_EQ(profile.ProfileText, "Zorvinka");
    ASSERT_TRUE(a.OnGui([&] { return a.profile->Connect(profile); }));

    SendAndExpect("first", c.first, c.words);
    // Whatever the answer, it came after the whole resource.
    ASSERT_TRUE(partner.received.WaitFor(1));
    const auto got = partner.received.Items()[0];
    EXPECT_EQ(got.hint, "first");
    EXPECT_EQ(got.sequence, 1u);
    if (std::get<Content>(GetParam()) == Content::Text) {
        EXPECT_EQ(got.kind, ValueKind::String);
        EXPECT_EQ(got.text, kText);
    } else {
        EXPECT_EQ(got.kind, ValueKind::Stream);
        EXPECT_EQ(got.size, kStreamContent.size());
    }

    // A failed send closed the link: the next one finds no connection and
    // sends nothing.
    SendAndExpect("second", c.next, c.next == TSendResult::NotConnected ? NotConnectedText() : "");
    EXPECT_EQ(partner.received.Size(), c.next == TSendResult::Acknowledged ? 2u : 1u);
}

std::string CaseName(const ::testing::TestParamInfo<Param>& info)
{
    const auto& [c, content, api] = info.param;
    return std::string(c.name) + (content == Content::Text ? "Text" : "Stream") +
           (api == Api::Reasons ? "Reasons" : "Product");
}

INSTANTIATE_TEST_SUITE_P(Answers, SendOutcomeTest,
                         ::testing::Combine(::testing::ValuesIn(kCases),
                                            ::testing::Values(Content::Text, Content::Stream),
                                            ::testing::Values(Api::Reasons, Api::Product)),
                         CaseName);

}  // namespace
