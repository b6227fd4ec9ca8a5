#include "client/start_attributes.h"

#include <utility>

// The handle list, without which a server started by another thread at the
// same moment would inherit this server's pipe ends and keep them open after
// this server ends; a lock around the creation would do too, but Wine holds
// CreateProcess until the child has started (a minute for a 32-bit one
// under emulation), and every other server start would wait that long.
CStartAttributes::CStartAttributes(std::vector<HANDLE> handles, DWORD childProcessPolicy,
                                   DWORD64 mitigationPolicy)
    : handles_(std::move(handles)),
      childProcessPolicy_(childProcessPolicy),
      mitigationPolicy_(mitigationPolicy) {
    const DWORD count = 1 + (childProcessPolicy_ ? 1 : 0) + (mitigationPolicy_ ? 1 : 0);
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, count, 0, &size);
    storage_.resize(size / sizeof(void*) + 1);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!InitializeProcThreadAttributeList(list, count, 0, &size)) {
        return;
    }
    if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                   handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
        DeleteProcThreadAttributeList(list);
        return;
    }
    list_ = list;
    // Systems before Windows 10 refuse what they do not know; the server
    // then starts without it.
    if (childProcessPolicy_ &&
        !UpdateProcThreadAttribute(list, 0, kChildProcessPolicyAttribute, &childProcessPolicy_,
                                   sizeof(childProcessPolicy_), nullptr, nullptr)) {
        childProcessError_ = GetLastError();
    }
    if (mitigationPolicy_ && !UpdateProcThreadAttribute(
                                 list, 0, PROC_THREAD_ATTRIBUTE_MITIGATION_POLICY,
                                 &mitigationPolicy_, sizeof(mitigationPolicy_), nullptr, nullptr)) {
        mitigationError_ = GetLastError();
    }
}

CStartAttributes::~CStartAttributes() {
    if (list_) {
        DeleteProcThreadAttributeList(list_);
    }
}
