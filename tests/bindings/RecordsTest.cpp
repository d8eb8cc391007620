// Member exports on records made by the configuration factory: text, integer
// and boolean marshalling, handle arguments, returned collections, and the
// null-handle rule.
#include <gtest/gtest.h>

#include "Harness.h"

using namespace kto::test;

namespace {

using H = void*;  // a handle: pointer to a heap-held shared pointer

// Handles and collections are all plain void pointers here, so the compiler cannot catch a handle
// passed to the wrong export. Each one is released with the delete export of its own type.
struct Exports {
    H (*newPort)() = exportFn<H()>("CSharp_CktoConfigFactory_getPortConfigDataObj");
    H (*newFaultDomain)() = exportFn<H()>("CSharp_CktoConfigFactory_getFaultDomainConfigDataObj");
    H (*newBlink)() = exportFn<H()>("CSharp_CktoConfigFactory_getBlinkResponseObj");
    void (*deletePort)(H) = exportFn<void(H)>("CSharp_delete_IktoPortConfigData");
    void (*deleteFaultDomain)(H) = exportFn<void(H)>("CSharp_delete_IktoFaultDomainConfigData");
    void (*deleteBlink)(H) = exportFn<void(H)>("CSharp_delete_IktoBlinkResponse");

    void (*setAddress)(H, const char16_t*) = exportFn<void(H, const char16_t*)>("CSharp_IktoPortConfigData_setIpv4Address");
    void* (*address)(H) = exportFn<void*(H)>("CSharp_IktoPortConfigData_getIpv4Address");
    void (*setNetwork)(H, int) = exportFn<void(H, int)>("CSharp_IktoPortConfigData_setNetwork");
    int (*network)(H) = exportFn<int(H)>("CSharp_IktoPortConfigData_getNetwork");
    void (*setConfigured)(H, unsigned) = exportFn<void(H, unsigned)>("CSharp_IktoPortConfigData_setConfigured");
    unsigned (*configured)(H) = exportFn<unsigned(H)>("CSharp_IktoPortConfigData_getConfigured");

    void (*addPort)(H, H) = exportFn<void(H, H)>("CSharp_IktoFaultDomainConfigData_addPortConfigurationData");
    int (*portCount)(H) = exportFn<int(H)>("CSharp_IktoFaultDomainConfigData_getNumberOfPorts");
    void* (*ports)(H) = exportFn<void*(H)>("CSharp_IktoFaultDomainConfigData_getPortConfigurationData");
    void (*setFdGateway)(H, const char16_t*) =
        exportFn<void(H, const char16_t*)>("CSharp_IktoFaultDomainConfigData_setIpv4Gateway");
    void* (*fdGateway)(H) = exportFn<void*(H)>("CSharp_IktoFaultDomainConfigData_getIpv4Gateway");

    int (*blinkStatus)(H) = exportFn<int(H)>("CSharp_IktoBlinkResponse_getBlinkStatus");

    unsigned (*portVecSize)(void*) = exportFn<unsigned(void*)>("CSharp_IktoPortConfigDataVec_size");
    H (*portVecItem)(void*, int) = exportFn<H(void*, int)>("CSharp_IktoPortConfigDataVec_getitemcopy");
    void (*deletePortVec)(void*) = exportFn<void(void*)>("CSharp_delete_IktoPortConfigDataVec");

    void* (*newFactory)() = exportFn<void*()>("CSharp_new_CktoConfigFactory");
    void (*deleteFactory)(void*) = exportFn<void(void*)>("CSharp_delete_CktoConfigFactory");
};

class BoundaryRecords : public ::testing::Test {
protected:
    void SetUp() override {
        registerCallbacks();
        clearPending();
    }
    Exports x;
};

TEST_F(BoundaryRecords, ValuesCrossAsDeclared) {
    H port = x.newPort();
    ASSERT_NE(port, nullptr);
    // An address that was never set reads as an empty string, not as null.
    EXPECT_EQ(takeManaged(x.address(port)), u"");
    x.setAddress(port, u"10.1.2.3");
    EXPECT_EQ(takeManaged(x.address(port)), u"10.1.2.3");
    // The null text is refused before anything is stored, so the address set above is still there
    // afterwards.
    x.setAddress(port, nullptr);
    expectPending("argument-null", "null wstring", std::nullopt);
    EXPECT_EQ(takeManaged(x.address(port)), u"10.1.2.3");

    // A negative value shows that the sign survives the crossing in both directions.
    x.setNetwork(port, -5);
    EXPECT_EQ(x.network(port), -5);
    // Booleans: any non-zero argument is true; results are exactly 0 or 1.
    for (unsigned in : {0u, 1u, 2u, 0x80000000u}) {
        x.setConfigured(port, in);
        EXPECT_EQ(x.configured(port), in ? 1u : 0u) << in;
    }
    // The one expected exception was cleared by its own check, so this covers the calls made since
    // then.
    expectNothingPending();
    x.deletePort(port);

    H blink = x.newBlink();
    EXPECT_EQ(x.blinkStatus(blink), 0);
    x.deleteBlink(blink);

    void* factory = x.newFactory();
    EXPECT_NE(factory, nullptr);
    x.deleteFactory(factory);
}

TEST_F(BoundaryRecords, HandleArgumentsAndReturnedCollectionsShareObjects) {
    H fd = x.newFaultDomain();
    H port = x.newPort();
    // A null handle passed as an argument is no error, whereas a null handle for the object itself
    // raises an exception.
    x.addPort(fd, nullptr);  // an empty pointer: the record ignores it
    EXPECT_EQ(x.portCount(fd), 0);
    x.addPort(fd, port);
    EXPECT_EQ(x.portCount(fd), 1);

    // The caller owns the returned list, and the item taken from it is a further handle. Both need
    // their own release even though they lead to the same port object.
    void* list = x.ports(fd);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(x.portVecSize(list), 1u);
    H item = x.portVecItem(list, 0);
    x.setAddress(item, u"10.9.9.9");  // the list shares the port, it does not copy it
    EXPECT_EQ(takeManaged(x.address(port)), u"10.9.9.9");

    // Releasing the handle and the list leaves the port alive in the record.
    x.deletePort(port);
    x.deletePortVec(list);
    // Two of the three handles are gone by now. The address still reads back through the item, so
    // releasing a handle or the list does not destroy the shared port.
    EXPECT_EQ(takeManaged(x.address(item)), u"10.9.9.9");
    x.deletePort(item);

    // This character lies outside the 16-bit range and takes two UTF-16 units, D83D and DE00, so a
    // conversion that handled units one by one would not give it back whole.
    x.setFdGateway(fd, u"\U0001F600");
    EXPECT_EQ(takeManaged(x.fdGateway(fd)), u"\U0001F600");
    x.deleteFaultDomain(fd);
    expectNothingPending();
}

// The exports used only here are looked up where they are called. A new response has codes of 0,
// an empty message and an empty step list.
TEST_F(BoundaryRecords, EmptyStatusResponse) {
    H r = exportFn<H()>("CSharp_CktoConfigFactory_getConfigurationStatusResponseObj")();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(exportFn<int(H)>("CSharp_IktoConfigurationStatusResponse_getConfigurationStatusResponseCode")(r), 0);
    EXPECT_EQ(exportFn<int(H)>("CSharp_IktoConfigurationStatusResponse_getOrchestratorState")(r), 0);
    EXPECT_EQ(takeManaged(exportFn<void*(H)>("CSharp_IktoConfigurationStatusResponse_getErrorMessage")(r)), u"");
    void* steps = exportFn<void*(H)>("CSharp_IktoConfigurationStatusResponse_getConfigurationStepList")(r);
    // No steps means an empty list, not null, and the empty list still has to be released.
    ASSERT_NE(steps, nullptr);
    EXPECT_EQ(exportFn<unsigned(void*)>("CSharp_IktoConfigurationStepListVec_size")(steps), 0u);
    exportFn<void(void*)>("CSharp_delete_IktoConfigurationStepListVec")(steps);
    exportFn<void(H)>("CSharp_delete_IktoConfigurationStatusResponse")(r);
    expectNothingPending();
}

TEST_F(BoundaryRecords, NullHandlesRaiseInsteadOfCrashing) {
    // This shared pointer lives on the stack, so the handle made from it must never go to a delete
    // export.
    std::shared_ptr<int> emptyBehind;  // a handle whose shared pointer holds nothing
    H empty = &emptyBehind;
    // The cast gives both entries the type H; a bare nullptr beside a void pointer would leave the
    // list without a common type. Both forms of null must behave the same.
    for (H h : {H(nullptr), empty}) {
        // After raising, an export still has to return something: 0 for numbers and null for
        // pointers. The pending exception is what tells this 0 from a real one.
        EXPECT_EQ(x.network(h), 0);
        expectPending("argument-null", "IktoPortConfigData handle is null", std::nullopt);
        EXPECT_EQ(x.address(h), nullptr);
        expectPending("argument-null", "IktoPortConfigData handle is null", std::nullopt);
        // A setter returns nothing, so the pending exception is the only sign that the call was
        // refused.
        x.setConfigured(h, 1);
        expectPending("argument-null", "IktoPortConfigData handle is null", std::nullopt);
        // This is a fault domain export, so the message names that class. The type in the text
        // follows the export called, not the handle passed.
        EXPECT_EQ(x.ports(h), nullptr);
        expectPending("argument-null", "IktoFaultDomainConfigData handle is null", std::nullopt);
    }
    // A null text is reported before the object is looked at.
    x.setAddress(nullptr, nullptr);
    expectPending("argument-null", "null wstring", std::nullopt);
}

}  // namespace
