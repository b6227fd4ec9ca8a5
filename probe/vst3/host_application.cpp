/*
 * Supplies the one host context handed to plug-ins: an IHostApplication answering queryInterface
 * for itself or FUnknown, giving the server's name and refusing to create anything. Each method
 * first records which host call is in progress.
 */
#include "probe/vst3/host_application.h"

#include <cstring>

#include "crash/plugin_step.h"

namespace {

using namespace vst3;

constexpr char16 kHostName[] = u"Vessimar Scan Server";

bool SameId(const char* iid, const Uid& id) {
    return iid && memcmp(iid, id.bytes, sizeof(id.bytes)) == 0;
}

// One object for the whole process: it is never freed, so its count only
// tells the plug-in something plausible.
class CHostApplication final : public IHostApplication {
  public:
    // Any other interface id, or a null iid, is refused with *obj cleared.
    tresult VST3_METHOD queryInterface(const char* iid, void** obj) override {
        SetPluginHostCall("IHostApplication::queryInterface");
        if (!obj) {
            return kInvalidArgument;
        }
        if (SameId(iid, kHostApplicationIid) || SameId(iid, kFUnknownIid)) {
            *obj = this;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    // Counting is not tracked: the object is static and outlives every plug-in.
    uint32 VST3_METHOD addRef() override { return 1; }
    uint32 VST3_METHOD release() override { return 1; }
    tresult VST3_METHOD getName(char16 name[128]) override {
        SetPluginHostCall("IHostApplication::getName");
        if (!name) {
            return kInvalidArgument;
        }
        // Copies the whole array including its terminating NUL, well within the 128 units the
        // caller provides.
        memcpy(name, kHostName, sizeof(kHostName));
        return kResultOk;
    }
    tresult VST3_METHOD createInstance(char*, char*, void** obj) override {
        SetPluginHostCall("IHostApplication::createInstance");
        if (obj) {
            *obj = nullptr;
        }
        return kNotImplemented;
    }
};

}  // namespace

FUnknown* HostApplication() {
    static CHostApplication host;
    return &host;
}
