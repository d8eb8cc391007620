/*
 * Checks a controller's identity and IPv4 settings before configuration and turns the first broken
 * rule into an error code and a message. The rules build on each other: the netmask is checked
 * before the gateway and the management address are compared through it. The free-standing checks
 * judge address records and append a detail text. The member function picks the code, fills the
 * message and sends the detail to the trace alone. The controller itself is not changed.
 */
#include "model/Validation.h"

#include <cstdarg>
#include <cwctype>

#include "errors/ConfigErrors.h"
#include "model/TarnelController.h"
#include "trace/ArvTrace.h"
#include "trace/WFormat.h"

namespace kto {

bool equalNoCase(const std::wstring& a, const std::wstring& b) {
    // The loop runs on the size of a alone, so this test also keeps b[i] in bounds.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::towlower(static_cast<wint_t>(a[i])) != std::towlower(static_cast<wint_t>(b[i]))) return false;
    return true;
}

}  // namespace kto

namespace {

constexpr size_t kFormatChars = 1024;  // 1023 characters and the terminator

std::wstring addressText(const ARV_IP_ADDRESS_s& record) {
    wchar_t text[kIpTextChars];
    // Starts as an empty text, so the return below reads a terminated string even if the
    // conversion writes nothing.
    text[0] = L'\0';
    ipAddrToString(&record, text);
    return text;
}

bool isValid(const ARV_IP_ADDRESS_s& record) { return CArvIpAddress(record).valid(); }

}  // namespace

// The variable arguments carry no type, so each %s must be given a wchar_t pointer: callers pass
// c_str(), not a std::wstring. The return copies the text out of the stack buffer.
std::wstring FormatText(const wchar_t* format, ...) {
    wchar_t buffer[kFormatChars];
    va_list args;
    va_start(args, format);
    kto::vwformatInto(buffer, kFormatChars, format, args);
    va_end(args);
    return buffer;
}

bool CheckHostAddress(const ARV_IP_ADDRESS_s& address, std::wstring& detail) {
    const uint8_t first = address.addr.bytes[0];
    const uint8_t last = address.addr.bytes[3];
    const wchar_t* problem = nullptr;
    if (first == 0) problem = L"Invalid Address: ";
    else if (first == 127) problem = L"Invalid loopback Address: ";
    else if (first >= 224) problem = L"Invalid Address class provided: ";
    else if (last == 0 || last == 255) problem = L"Invalid, broadcast Address provided: ";
    if (!problem) return true;
    detail += problem;
    detail += addressText(address);
    return false;
}

bool CheckSubnetMask(const ARV_IP_ADDRESS_s& mask, std::wstring& detail) {
    const size_t n = mask.family == kArvFamilyIPv4 ? 4 : 16;
    const uint8_t* b = mask.addr.bytes;
    if (b[0] == 0) {
        detail += L"Invalid Subnet mask, leading zero: ";
        detail += addressText(mask);
        return false;
    }
    size_t i = 0;
    while (i < n && b[i] == 255) ++i;
    // Must come before b[i] is read below, as i is now one past the last mask byte.
    if (i == n) return true;
    bool ok = false;
    for (uint8_t allowed : {0, 128, 192, 224, 240, 248, 252, 254})
        if (b[i] == allowed) ok = true;
    for (size_t j = i + 1; ok && j < n; ++j)
        if (b[j] != 0) ok = false;
    if (ok) return true;
    detail += L"Invalid Subnet mask, Invalid octets: ";
    detail += addressText(mask);
    return false;
}

bool CheckManagementAddress(const ARV_IP_ADDRESS_s& eth0, const ARV_IP_ADDRESS_s& management,
                            const ARV_IP_ADDRESS_s& netmask, const ARV_IP_ADDRESS_s& gateway,
                            std::wstring& detail) {
    // The records are only masked and compared for equality, so the result does not depend on the
    // byte order of these integers.
    const uint32_t e = eth0.addr.v4, g = management.addr.v4, m = netmask.addr.v4, w = gateway.addr.v4;
    if (g == e) {
        detail += L"Management Address same as Controller Address. ";
        return false;
    }
    if ((m & g) != (m & e)) {
        detail += L"Management Address must be on the same subnet as Controller Address. ";
        return false;
    }
    if (g == w) {
        detail += L"Management Address same as Controller Gateway Address. ";
        return false;
    }
    return true;
}

int32_t CKTOTarnelController::Validate(std::wstring& message) const { return validate(message, false); }

int32_t CKTOTarnelController::ValidateForArray(std::wstring& message) const { return validate(message, true); }

int32_t CKTOTarnelController::validate(std::wstring& message, bool forArray) const {
    constexpr const char* fn = "CKTOTarnelController::Validate";
    message.clear();
    std::wstring detail;
    const wchar_t* sn = hardwareSn_.c_str();

    // Common exit for a broken rule: traces the detail if a check left one, stores the message for
    // the caller and hands the code back to be returned.
    auto fail = [&](int32_t code, std::wstring text) {
        if (!detail.empty()) KTO_TRACE(1, fn, L"%s", detail.c_str());
        message = std::move(text);
        KTO_TRACE(1, fn, L"%s", message.c_str());
        return code;
    };
    auto table = [](int32_t code) { return configErrorText(code).c_str(); };
    // For the array: a text that does not name its record counts as missing.
    auto usable = [forArray](const kto::AddressPair& pair) {
        if (!isValid(pair.record)) return false;
        if (!forArray) return true;
        ARV_IP_ADDRESS_s parsed{};
        return ipv4StringToAddr(pair.text, &parsed) && parsed == pair.record;
    };

    // Tested first because the trace line and most messages below name the controller by this
    // serial number.
    if (hardwareSn_.empty()) return fail(KTO_ERR_HW_SN_MISSING, table(KTO_ERR_HW_SN_MISSING));
    KTO_TRACE(2, fn, L"Validating Controller input for %s.", sn);
    if (serviceTag_.empty()) return fail(KTO_ERR_EMPTY_SERVICE_TAG, table(KTO_ERR_EMPTY_SERVICE_TAG));

    if (!isValid(mgmtIp4_.record))
        return fail(KTO_ERR_MGMT_IP_MISSING, FormatText(table(KTO_ERR_MGMT_IP_MISSING), mgmtIp4_.text.c_str(), sn));
    if (!CheckHostAddress(mgmtIp4_.record, detail))
        return fail(KTO_ERR_MGMT_IP_INVALID, FormatText(table(KTO_ERR_MGMT_IP_INVALID), mgmtIp4_.text.c_str(), sn));
    if (!usable(eth0Ip4_))
        return fail(KTO_ERR_CTRL_IP_MISSING, FormatText(table(KTO_ERR_CTRL_IP_MISSING), eth0Ip4_.text.c_str(), sn));
    if (!CheckHostAddress(eth0Ip4_.record, detail))
        return fail(KTO_ERR_CTRL_IP_INVALID, FormatText(table(KTO_ERR_CTRL_IP_INVALID), eth0Ip4_.text.c_str(), sn));
    if (!usable(eth0Netmask_))
        return fail(KTO_ERR_NETMASK_MISSING,
                    FormatText(table(KTO_ERR_NETMASK_MISSING), eth0Netmask_.text.c_str(), sn));
    if (!CheckSubnetMask(eth0Netmask_.record, detail))
        return fail(KTO_ERR_NETMASK_INVALID,
                    FormatText(table(KTO_ERR_NETMASK_INVALID), eth0Netmask_.text.c_str(), sn));

    // Decided by the text, not the record, because the setter keeps the earlier record when an
    // empty text turns the gateway off.
    if (!kto::equalNoCase(eth0Gateway_.text, kNoGateway)) {
        if (!usable(eth0Gateway_))
            return fail(KTO_ERR_GATEWAY_MISSING,
                        FormatText(table(KTO_ERR_GATEWAY_MISSING), eth0Gateway_.text.c_str(), sn));
        const uint32_t m = eth0Netmask_.record.addr.v4, a = eth0Ip4_.record.addr.v4, g = eth0Gateway_.record.addr.v4;
        if ((a & m) != (g & m)) detail = L"Invalid Gateway, on different subnet: ";
        else if (a == g) detail = L"Invalid Gateway, same as address: ";
        if (!detail.empty())
            return fail(KTO_ERR_GATEWAY_INVALID,
                        FormatText(table(KTO_ERR_GATEWAY_INVALID), eth0Gateway_.text.c_str(), sn));
    }

    if (!CheckManagementAddress(eth0Ip4_.record, mgmtIp4_.record, eth0Netmask_.record, eth0Gateway_.record, detail))
        return fail(KTO_ERR_NETWORK_CONFIG, FormatText(table(KTO_ERR_NETWORK_CONFIG), sn));

    // This compares the texts, not the records, so two empty texts count as the same too.
    if (!forArray && kto::equalNoCase(primaryDns_.text, secondaryDns_.text))
        return fail(KTO_ERR_DNS_SAME,
                    FormatText(table(KTO_ERR_DNS_SAME), primaryDns_.text.c_str(), secondaryDns_.text.c_str()));
    return 0;
}
