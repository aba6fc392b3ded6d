// The application profile facade over ProfileCore.
#include "tether/TTetheringAppProfile.h"

#include "common/ScopeExit.h"
#include "tether/internal/FacadeCore.h"
#include "tether/internal/ManagerCore.h"
#include "tether/internal/ProfileCore.h"
#include "tether/TTetheringManager.h"

namespace {
constexpr std::size_t kStreamReadBlock = 256 * 1024;

// Longer ones could not be put in the profile list: every profile of the
// manager would vanish from the partners' discovery.
const std::string& Checked(const std::string& value, const char* what)
{
    if (value.size() > zorvinka::tether::TetheringSettings::kMaxDescriptionSize)
        throw ETetheringError(std::string("Profile ") + what + " too long");
    return value;
}
}  // namespace

TTetheringAppProfile::TTetheringAppProfile() : core_(std::make_shared<zorvinka::tether::ProfileCore>(this)) {}

TTetheringAppProfile::~TTetheringAppProfile()
{
    core_->Orphan();
    core_->Detach();
}

std::string TTetheringAppProfile::Identifier() const { return core_->Identifier(); }

TTetheringManager* TTetheringAppProfile::Manager() const { return core_->Manager() ? manager_ : nullptr; }

void TTetheringAppProfile::SetManager(TTetheringManager* manager)
{
    if (manager == Manager()) return;
    core_->Detach();
    manager_ = manager;
    if (manager) core_->Attach(zorvinka::tether::FacadeCore::Of(*manager).shared_from_this());
}

std::string TTetheringAppProfile::Text() const { return core_->Record().text; }
void TTetheringAppProfile::SetText(const std::string& value)
{
    core_->Update([&](auto& r) { r.text = Checked(value, "text"); });
}
std::string TTetheringAppProfile::Group() const { return core_->Record().group; }
void TTetheringAppProfile::SetGroup(const std::string& value)
{
    core_->Update([&](auto& r) { r.group = Checked(value, "group"); });
}
std::string TTetheringAppProfile::Description() const { return core_->Record().description; }
void TTetheringAppProfile::SetDescription(const std::string& value)
{
    core_->Update([&](auto& r) { r.description = Checked(value, "description"); });
}
int TTetheringAppProfile::Version() const { return core_->Record().version; }
void TTetheringAppProfile::SetVersion(int value)
{
    core_->Update([&](auto& r) { r.version = value; });
}
bool TTetheringAppProfile::SynchronizeEvents() const { return core_->Synchronize(); }
void TTetheringAppProfile::SetSynchronizeEvents(bool value) { core_->SetSynchronize(value); }

bool TTetheringAppProfile::Connect(const TTetheringProfileInfo& AProfile) { return core_->Connect(AProfile); }
void TTetheringAppProfile::Disconnect(const TTetheringProfileInfo& AProfile) { core_->Disconnect(AProfile); }

namespace {
std::function<std::size_t(std::uint8_t*, std::size_t)> FromBytes(const zorvinka::tether::Bytes& bytes)
{
    auto offset = std::make_shared<std::size_t>(0);
    return [&bytes, offset](std::uint8_t* dest, std::size_t n) {
        std::copy_n(bytes.data() + *offset, n, dest);
        *offset += n;
        return n;
    };
}

// The product's result: no connection and an unknown profile are errors,
// every other failure a plain false.
bool ProductResult(const TSendOutcome& outcome)
{
    if (outcome.Result == TSendResult::NotConnected || outcome.Result == TSendResult::UnknownProfile)
        throw ETetheringError(outcome.Error);
    return outcome.Acknowledged();
}
}  // namespace

TSendOutcome TTetheringAppProfile::TrySendString(const TTetheringProfileInfo& AProfile, const std::string& Description,
                                                 const std::string& AString)
{
    zorvinka::tether::Bytes bytes(AString.begin(), AString.end());
    return core_->Send(AProfile, Description, zorvinka::tether::ValueKind::String, bytes.size(), FromBytes(bytes),
                       false);
}

bool TTetheringAppProfile::SendString(const TTetheringProfileInfo& AProfile, const std::string& Description,
                                      const std::string& AString)
{
    return ProductResult(TrySendString(AProfile, Description, AString));
}

bool TTetheringAppProfile::SendInteger(const TTetheringProfileInfo& AProfile, const std::string& Description,
                                       std::int64_t AValue)
{
    auto bytes = zorvinka::tether::EncodeIntegerValue(AValue);
    return ProductResult(core_->Send(AProfile, Description, zorvinka::tether::ValueKind::Integer, bytes.size(),
                                     FromBytes(bytes), false));
}

bool TTetheringAppProfile::SendBoolean(const TTetheringProfileInfo& AProfile, const std::string& Description,
                                       bool AValue)
{
    zorvinka::tether::Bytes bytes{static_cast<std::uint8_t>(AValue ? 1 : 0)};
    return ProductResult(core_->Send(AProfile, Description, zorvinka::tether::ValueKind::Boolean, bytes.size(),
                                     FromBytes(bytes), false));
}

bool TTetheringAppProfile::SendStream(const TTetheringProfileInfo& AProfile, const std::string& Description,
                                      TStream& AStream)
{
    return SendStream(AProfile, Description, AStream, nullptr);
}

bool TTetheringAppProfile::SendStream(const TTetheringProfileInfo& AProfile, const std::string& Description,
                                      TStream& AStream, const TSendProgressEvent& Progress)
{
    return ProductResult(TrySendStream(AProfile, Description, AStream, Progress));
}

TSendOutcome TTetheringAppProfile::TrySendStream(const TTetheringProfileInfo& AProfile, const std::string& Description,
                                                 TStream& AStream, const TSendProgressEvent& Progress)
{
    // The whole stream from its first byte; the caller's position comes back.
    const zorvinka::common::ScopeExit restore([&AStream, saved = AStream.Position()] {
        try {
            AStream.SetPosition(saved);
        } catch (...) {}
    });
    auto size = AStream.Size();
    AStream.SetPosition(0);
    auto fill = [&AStream](std::uint8_t* dest, std::size_t n) {
        std::size_t done = 0;
        while (done < n) {
            auto got = AStream.Read(dest + done, std::min(n - done, kStreamReadBlock));
            if (got == 0) break;
            done += got;
        }
        return done;
    };
    return core_->Send(AProfile, Description, zorvinka::tether::ValueKind::Stream, static_cast<std::uint64_t>(size),
                       fill, true, Progress);
}

void TTetheringAppProfile::SetOnResourceReceived(TResourceReceivedEvent handler)
{
    core_->SetOnResourceReceived(std::move(handler));
}

void TTetheringAppProfile::SetOnRemoteProfileConnected(TRemoteProfileConnectedEvent handler)
{
    core_->SetOnRemoteProfileConnected(std::move(handler));
}
