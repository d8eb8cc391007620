#include "errors/ConfigErrors.h"

#include "errors/ErrorTable.h"

namespace {
const kto::ErrorTable& table() {
    static const kto::ErrorTable t({
    {1000, L"Error initializing."},
    {1001, L"Error creating KTOConfig instance."},
    {1002, L"Unknown exception occurred."},
    {1003, L"PacketCapture library intialization failed."},
    {1004, L"Cannot locate discovery network adapter."},
    {1005, L"Failed to set the Pcap filter."},
    {1006, L"Failed to send the frame through Pcap library."},
    {1007, L"Uninitialized adapters, cannot run discovery."},
    {1008, L"Exception occurred while discovering arrays."},
    {1009, L"Exception occurred while discovering controllers."},
    {1010, L"Controller not found."},
    {1011, L"Array not found."},
    {1012, L"Controller already initialized."},
    {1013, L"Array is in invalid state."},
    {1014, L"Controller validation failed."},
    {1015, L"Controller %s is in conflict: more than one answer claims it (%s); nothing was sent."},
    {1017, L"Invalid blink request code."},
    {1018, L"Controller ID Index/Hardware SN missing."},
    {1019, L"Empty Service Tag."},
    {1020, L"Invalid/Missing Ipv4[%s] Management Address for controller %s."},
    {1021, L"Invalid IP[%s] for Management Address for controller %s."},
    {1022, L"Invalid/Missing Ipv4[%s] Controller Address for %s."},
    {1023, L"Invalid IP[%s] for Controller %s."},
    {1024, L"Invalid/Missing Netmask IP[%s] for controller %s."},
    {1025, L"Invalid Netmask IP[%s] for controller %s"},
    {1026, L"Invalid/Missing Gateway IP[%s] for controller %s."},
    {1027, L"Invalid Gateway IP[%s] for controller %s."},
    {1028, L"Invalid Network configuration for controller %s. Check if the Management Address is the same as Controller IP Address or Gateway IP. Also Management address should be on the same subnet as the Controller."},
    {1029, L"Primary[%s] and Secondary[%s] DNS cannot be the same."},
    {1030, L"Mismatched Management IPv4 addresses for both controllers[%s] - [%s]."},
    {1031, L"Identical Controller IPv4 Addresses [%s] - [%s]."},
    {1032, L"Mismatched Netmask fields [%s] - [%s]."},
    {1033, L"Mismatched Gateway fields [%s] - [%s]."},
    });
    return t;
}
}  // namespace

// Returns the stored text with its %s markers unfilled. 1007 gives the uninitialized adapters
// message, while 1015 gives an empty text and no error. The reference points into the table, so
// nothing is copied.
const std::wstring& configErrorText(int32_t code) { return table().text(code); }
