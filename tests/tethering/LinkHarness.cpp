#include "LinkHarness.h"

#include "ZorvinkaConventions.h"

namespace zorvinka::linktest {

LinkUnderTest::LinkUnderTest(std::uint16_t port, const std::string& pin,
                             const std::function<void(tether::TetheringSettings&)>& tweak, LinkWork work)
    : messages(std::make_shared<ui::ScriptedMessageBox>()), loop_(std::make_shared<tether::ThreadEventLoop>())
{
    LinkEnvironment env;
    env.messageBox = messages;
    env.work = std::move(work);
    env.tethering = testsupport::LoopbackSettings(port, loop_);
    if (tweak) tweak(env.tethering);
    OnGui([&] {
        link_ = std::make_unique<TTetheringSpravce>(std::string(zorvinka::kDesktopProfileText), pin, env);
        link_->SetDiscoveryEnd([this](TObject*) {
            Record("found:" + link_->VzdalenyProfil());
            if (connectOnDiscovery) link_->Pripoj(link_->VzdalenyProfil());
        });
        link_->SetOnConnected([this](TObject*) { Record("connected:" + link_->VzdalenyProfil()); });
        link_->SetOnRemoteManagerShutdown([this](TObject*, const std::string&) { Record("shutdown"); });
        link_->SetOnConnectionLost([this](TObject*) { Record("lost"); });
        link_->SetOnSearchFailed([this](TObject*, TSearchFailure failure, int retryAfterSeconds) {
            switch (failure) {
            case TSearchFailure::NotFound:
                return Record("failed:notfound");
            case TSearchFailure::PinRefused:
                return Record("failed:pin");
            case TSearchFailure::Locked:
                return Record("failed:locked:" + std::to_string(retryAfterSeconds));
            case TSearchFailure::OtherVersion:
                return Record("failed:version");
            case TSearchFailure::AttemptsUsedUp:
                return Record("failed:usedup");
            case TSearchFailure::NoAnswer:
                return Record("failed:noanswer");
            case TSearchFailure::NoLocalNetwork:
                return Record("failed:nolan");
            case TSearchFailure::NotFoundBehindUfw:
                return Record("failed:notfound:ufw");
            case TSearchFailure::NotFoundBehindFirewalld:
                return Record("failed:notfound:firewalld");
            case TSearchFailure::NotFoundOnPublicNetwork:
                return Record("failed:notfound:public");
            }
        });
    });
}

LinkUnderTest::~LinkUnderTest()
{
    OnGui([&] {
        link_->ZrusSpravce();
        link_.reset();
    });
}

void LinkUnderTest::Record(const std::string& event)
{
    std::lock_guard lock(mutex_);
    events_.push_back(event);
}

std::vector<std::string> LinkUnderTest::Events() const
{
    std::lock_guard lock(mutex_);
    return events_;
}

int LinkUnderTest::Count(const std::string& event) const
{
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const auto& e : events_) n += e == event;
    return n;
}

}  // namespace zorvinka::linktest
