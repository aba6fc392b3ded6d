#include "LinkHarness.h"

#include "ZorvinkaConventions.h"


namespace linktest {

Partner::Partner(std::uint16_t port, const std::string &managerText, const std::string &pin,
                 const std::string &profileText, const std::function<void(TetheringSettings &)> &tweak)
{
    auto settings = tethertest::FastSettings(port, nullptr);
    if (tweak)
        tweak(settings);
    manager_ = std::make_unique<TTetheringManager>(settings);
    manager_->SetText(managerText);
    manager_->SetPassword(pin);
    profile_ = std::make_unique<TTetheringAppProfile>();
    profile_->SetOnResourceReceived([this](TObject *, const TRemoteResource &r) {
        Received item{r.Hint(), r.ResType(), r.Value().AsString()};
        if (r.ResType() == TRemoteResourceType::Stream && r.Value().AsStream()) {
            TStream &s = *r.Value().AsStream();
            item.content.resize(static_cast<std::size_t>(s.Size()));
            s.Seek(0, TSeekOrigin::Beginning);
            s.Read(item.content.data(), item.content.size());
        }
        std::lock_guard lock(mutex_);
        received_.push_back(std::move(item));
    });
    profile_->SetOnRemoteProfileConnected([this](TObject *, const TTetheringProfileInfo &) {
        std::lock_guard lock(mutex_);
        ++connections_;
    });
    profile_->SetManager(manager_.get());
    profile_->SetText(profileText);
}

Partner::~Partner() { Shutdown(); }

void Partner::Shutdown()
{
    if (manager_)
        manager_->SetEnabled(false);
    manager_.reset();
    profile_.reset();
}

std::vector<Partner::Received> Partner::received() const
{
    std::lock_guard lock(mutex_);
    return received_;
}

int Partner::connectionsAccepted() const
{
    std::lock_guard lock(mutex_);
    return connections_;
}

LinkUnderTest::LinkUnderTest(std::uint16_t port, const std::string &pin)
    : messages(std::make_shared<ui::ScriptedMessageBox>()),
      loop_(std::make_shared<ThreadEventLoop>())
{
    LinkEnvironment env;
    env.messageBox = messages;
    env.tethering = tethertest::FastSettings(port, loop_);
    OnGui([&] {
        link_ = std::make_unique<TTetheringSpravce>(std::string(zorvinka::kDesktopProfileText), pin, env);
        link_->SetDiscoveryEnd([this](TObject *) {
            Record("found:" + link_->VzdalenyProfil());
            if (connectOnDiscovery)
                link_->Pripoj(link_->VzdalenyProfil());
        });
        link_->SetOnConnected([this](TObject *) { Record("connected:" + link_->VzdalenyProfil()); });
        link_->SetOnRemoteManagerShutdown(
            [this](TObject *, const std::string &) { Record("shutdown"); });
        link_->SetOnSearchFailed([this](TObject *, TSearchFailure failure, int retryAfterSeconds) {
            switch (failure) {
            case TSearchFailure::NotFound: return Record("failed:notfound");
            case TSearchFailure::PinRefused: return Record("failed:pin");
            case TSearchFailure::Locked: return Record("failed:locked:" + std::to_string(retryAfterSeconds));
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

void LinkUnderTest::Record(const std::string &event)
{
    std::lock_guard lock(mutex_);
    events_.push_back(event);
}

std::vector<std::string> LinkUnderTest::events() const
{
    std::lock_guard lock(mutex_);
    return events_;
}

int LinkUnderTest::count(const std::string &event) const
{
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const auto &e : events_)
        n += e == event;
    return n;
}

} // namespace linktest
