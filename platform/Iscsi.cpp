/*
 * Chooses the iSCSI initiator and holds the one the process uses. With no host profile selected it
 * is the Linux one; with a usable profile it is a simulated one; with an unusable profile it is an
 * object that refuses its calls with the reason. iscsiInitiator() and setIscsiInitiator() share a
 * single Backend holder.
 */
#include "platform/Iscsi.h"

#include <atomic>
#include <cstdlib>
#include <stdexcept>

#include "platform/HostProfile.h"
#include "platform/IscsiBackend.h"
#include "platform/Platform.h"
#include "platform/SimIscsi.h"

namespace kto::platform {

namespace {

// A host profile that cannot be used: every call fails with the reason, so a
// broken profile never falls through to the real initiator.
class RefusingIscsi final : public Iscsi {
public:
    explicit RefusingIscsi(std::string why) : why_(std::move(why)) {}
    uint32_t reportSendTargetPortals(uint32_t&, IscsiTargetPortalInfo*) override { return no(); }
    uint32_t addSendTargetPortal(uint32_t, const IscsiTargetPortal&, const IscsiLoginOptions*) override { return no(); }
    uint32_t getInitiatorNodeName(wchar_t*) override { return no(); }
    uint32_t reportTargets(bool, uint32_t&, wchar_t*) override { return no(); }
    uint32_t getTargetDiscoveryMechanisms(const std::wstring&, uint32_t&, wchar_t*) override { return no(); }
    uint32_t getTargetPortalGroups(const std::wstring&, const std::wstring&, uint32_t&,
                                   IscsiTargetPortalGroup*) override {
        return no();
    }
    uint32_t loginTarget(const std::wstring&, bool, uint32_t, const IscsiTargetPortal*, const IscsiLoginOptions*,
                         bool, IscsiSessionId&, IscsiConnectionId&) override {
        return no();
    }
    uint32_t getSessionList(uint32_t&, uint32_t&, IscsiSessionInfo*) override { return no(); }
    uint32_t addConnection(const IscsiSessionId&, uint32_t, const IscsiTargetPortal*, const IscsiLoginOptions*,
                           IscsiConnectionId&) override {
        return no();
    }
    uint32_t reportInitiatorPortals(std::vector<IscsiInitiatorPortal>&) override { return no(); }

private:
    // The overrides above end here without touching their output arguments, so a caller must look
    // at the status before using any of them.
    uint32_t no() { return iscsi_backend::fail(iscsi::kFail, why_); }
    std::string why_;
};

}  // namespace

// Selection is tested before the profile pointer, since a null pointer alone could mean either no
// profile or a broken one, and only the first may lead to the Linux initiator.
std::unique_ptr<Iscsi> makeIscsiFromHostProfile() {
    if (!hostProfileSelected()) return makeLinuxIscsi();
    const nlohmann::json* profile = hostProfile();
    if (!profile) return std::make_unique<RefusingIscsi>(hostProfileError());
    try {
        // The contains test is needed because operator[] on a const json must not be given a
        // missing key; without the section the simulator gets a null json value.
        auto sim = std::make_unique<SimIscsi>(profile->contains("initiator") ? (*profile)["initiator"] : nlohmann::json());
        // The simulated host remembers its sessions between processes only where asked to.
        if (const char* state = std::getenv("KTO_HOST_STATE"); state && *state) sim->keepStateIn(state);
        return sim;
    } catch (const std::exception& e) {
        // An exception while the simulator is set up becomes a refusing initiator, so it does not
        // reach the caller of the factory.
        return std::make_unique<RefusingIscsi>("host profile " + std::string(std::getenv("KTO_HOST_PROFILE")) +
                                               ": " + e.what());
    }
}

namespace {

// The host profile chooses, not KTO_PLATFORM: both factories are the same.
Backend<Iscsi>& backend() {
    // Being local to the function, the holder is built on the first call, whatever order other
    // static objects are initialized in.
    static Backend<Iscsi> b(&makeIscsiFromHostProfile, &makeIscsiFromHostProfile);
    return b;
}

}  // namespace

Iscsi& iscsiInitiator() { return backend().get(); }
Iscsi* setIscsiInitiator(Iscsi* i) { return backend().install(i); }

}  // namespace kto::platform
