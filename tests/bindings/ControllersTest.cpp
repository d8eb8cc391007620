// Controller and array exports on factory-made objects: 16-bit values,
// upcast handles, out shared pointers, collection arguments and the array's
// controller handles. Nothing here reaches the network.
#include <gtest/gtest.h>

#include "Harness.h"

using namespace kto::test;

namespace {

using H = void*;

// Exercises controllers and arrays made by the library's factory, held as opaque void* handles.
// Exports resolves the entry points and adds helpers that set a text or unpack an ApiResult;
// BoundaryControllers registers the callbacks and builds filled-in controllers on top of it.
// Handles, lists and results returned by the exports belong to the test, which frees them with the
// matching delete export. Some refusals are plain return values and others leave an exception in
// the pending slot, so the tests check both.
struct Exports {
    H (*newController)() = exportFn<H()>("CSharp_CktoConfigFactory_getTarnelController");
    H (*newArray)(const char16_t*) = exportFn<H(const char16_t*)>("CSharp_CktoConfigFactory_getTarnelArray");
    void (*deleteTarnel)(H) = exportFn<void(H)>("CSharp_delete_IktoTarnelController");
    void (*deleteController)(H) = exportFn<void(H)>("CSharp_delete_IktoController");
    void (*deleteArray)(H) = exportFn<void(H)>("CSharp_delete_IktoArray");
    // Returns a second handle to the same controller, typed as its base. It has to be freed on its
    // own, with deleteController.
    H (*upcast)(H) = exportFn<H(H)>("CSharp_IktoTarnelController_SWIGSmartPtrUpcast");

    unsigned short (*controllerIndex)(H) = exportFn<unsigned short(H)>("CSharp_IktoTarnelController_getControllerIndex");
    void (*setControllerIndex)(H, unsigned short) =
        exportFn<void(H, unsigned short)>("CSharp_IktoTarnelController_setControllerIndex");
    // Signed, unlike the index, so -1 is a value of its own here.
    int (*blinkValue)(H) = exportFn<int(H)>("CSharp_IktoTarnelController_getBlinkValue");
    unsigned (*modelNum)(H) = exportFn<unsigned(H)>("CSharp_IktoTarnelController_getControllerModelNum");
    void* (*serviceTag)(H) = exportFn<void*(H)>("CSharp_IktoController_getServiceTag");
    // The boolean travels as an unsigned, with 0 for false.
    unsigned (*initialized)(H) = exportFn<unsigned(H)>("CSharp_IktoController_isInitialized");
    void* (*blink)(H, unsigned short, H) = exportFn<void*(H, unsigned short, H)>("CSharp_IktoController_blinkController");
    void* (*disks)(H, void*) = exportFn<void*(H, void*)>("CSharp_IktoController_getDiskInfo");

    void* (*arrayId)(H) = exportFn<void*(H)>("CSharp_IktoArray_getArrayId");
    unsigned (*addController)(H, H) = exportFn<unsigned(H, H)>("CSharp_IktoArray_addController");
    int (*controllerCount)(H) = exportFn<int(H)>("CSharp_IktoArray_getControllerCount");
    H (*controllerAt)(H, unsigned) = exportFn<H(H, unsigned)>("CSharp_IktoArray_getController");
    // Returns a list even when the array has no controllers; it is freed with deleteVec.
    void* (*controllers)(H) = exportFn<void*(H)>("CSharp_IktoArray_getControllers");
    void* (*arrayStatus)(H, H) = exportFn<void*(H, H)>("CSharp_IktoArray_getInitializeStatus");

    unsigned (*vecSize)(void*) = exportFn<unsigned(void*)>("CSharp_IktoTarnelControllerVec_size");
    void (*deleteVec)(void*) = exportFn<void(void*)>("CSharp_delete_IktoTarnelControllerVec");
    int (*resultCode)(void*) = exportFn<int(void*)>("CSharp_ApiResult_resultCode_get");
    void* (*resultMsg)(void*) = exportFn<void*(void*)>("CSharp_ApiResult_resultMsg_get");
    void (*deleteResult)(void*) = exportFn<void(void*)>("CSharp_delete_ApiResult");

    // member is the tail of the export's name: "setPassword" looks up
    // CSharp_IktoTarnelController_setPassword. The handle must therefore be a tarnel handle, not
    // one returned by upcast.
    void setText(const char* member, H h, const char16_t* text) {
        exportFn<void(H, const char16_t*)>((std::string("CSharp_IktoTarnelController_") + member).c_str())(h, text);
    }
    // The code and message of an ApiResult, which is released.
    std::pair<int, std::u16string> take(void* r) {
        // A refused call has no result to read or delete. The pair of -1 and "<null>" makes a
        // comparison fail with readable values instead of passing null on to the getters.
        if (!r) return {-1, u"<null>"};
        // Both fields must be read before the result is deleted. takeManaged frees the string that
        // the callback made for the message.
        std::pair<int, std::u16string> out{resultCode(r), takeManaged(resultMsg(r))};
        deleteResult(r);
        return out;
    }
};

class BoundaryControllers : public ::testing::Test {
protected:
    // The registration also supplies the wide string callback, whose copies takeManaged reads and
    // frees, so it has to come before a text is fetched.
    void SetUp() override {
        registerCallbacks();
        clearPending();
    }
    // A controller that passes validation.
    H validController(const char16_t* hwsn, const char16_t* eth0) {
        // The caller must free the controller with deleteTarnel. Only hwsn and eth0 vary between
        // controllers; the other fields are fixed.
        H c = x.newController();
        x.setText("setHWAddress", c, hwsn);
        x.setText("setServiceTag", c, u"TAG1");
        x.setText("setMgmtIp4Address", c, u"10.20.0.10");
        x.setText("setEth0Ip4Address", c, eth0);
        x.setText("setEth0Ip4Netmask", c, u"255.255.255.0");
        x.setText("setEth0Ip4Gateway", c, u"10.20.0.1");
        x.setText("setPrimaryDns", c, u"10.20.0.2");
        x.setText("setSecondaryDns", c, u"10.20.0.3");
        x.setText("setPassword", c, u"secret");
        return c;
    }
    Exports x;
};

TEST_F(BoundaryControllers, FactoryControllerAndSixteenBitValues) {
    H c = x.newController();
    ASSERT_NE(c, nullptr);
    // 65535 is the largest 16-bit value. It must come back unsigned; a signed 16-bit return would
    // turn it into -1.
    EXPECT_EQ(x.controllerIndex(c), 65535);
    EXPECT_EQ(x.blinkValue(c), -1);
    EXPECT_EQ(x.modelNum(c), 999u);
    // The first index set replaces the initial 65535 and then stays.
    x.setControllerIndex(c, 1);
    EXPECT_EQ(x.controllerIndex(c), 1);
    x.setControllerIndex(c, 2);  // ignored by the controller
    EXPECT_EQ(x.controllerIndex(c), 1);
    expectNothingPending();
    x.deleteTarnel(c);
}

TEST_F(BoundaryControllers, NullFaultDomainHandleAddsNothing) {
    auto add = exportFn<void(H, H)>("CSharp_IktoTarnelController_addFaultDomain");
    auto list = exportFn<void*(H)>("CSharp_IktoTarnelController_getFaultDomainConfigurationData");
    auto size = exportFn<unsigned(void*)>("CSharp_IktoFaultDomainConfigDataVec_size");
    auto deleteList = exportFn<void(void*)>("CSharp_delete_IktoFaultDomainConfigDataVec");
    H c = x.newController();
    H fd = exportFn<H()>("CSharp_CktoConfigFactory_getFaultDomainConfigDataObj")();
    // Of the two adds one is null, so the list below must hold one element: the null handle
    // neither raises an exception nor leaves an empty entry.
    add(c, nullptr);
    add(c, fd);
    expectNothingPending();
    void* fds = list(c);
    EXPECT_EQ(size(fds), 1u);
    // The list and fd are handles of their own, so each is deleted besides the controller.
    deleteList(fds);
    exportFn<void(H)>("CSharp_delete_IktoFaultDomainConfigData")(fd);
    x.deleteTarnel(c);
}

TEST_F(BoundaryControllers, UpcastSharesOwnership) {
    // A null handle gives null without raising, which the check at the end of the test confirms.
    EXPECT_EQ(x.upcast(nullptr), nullptr);
    H tarnel = x.newController();
    // U+1F600 does not fit in 16 bits and takes two char16_t units, so reading the same text back
    // shows that surrogate pairs survive both directions.
    x.setText("setServiceTag", tarnel, u"TAG-\U0001F600");
    H ctl = x.upcast(tarnel);
    ASSERT_NE(ctl, nullptr);
    x.deleteTarnel(tarnel);  // the controller lives on through the new handle
    EXPECT_EQ(takeManaged(x.serviceTag(ctl)), u"TAG-\U0001F600");
    EXPECT_EQ(x.initialized(ctl), 0u);
    x.deleteController(ctl);
    expectNothingPending();
}

TEST_F(BoundaryControllers, OutPointersAndCollectionArguments) {
    H tarnel = x.newController();
    H ctl = x.upcast(tarnel);
    // A null out pointer still runs the member; its result comes back.
    EXPECT_EQ(x.take(x.blink(ctl, 3, nullptr)), (std::pair<int, std::u16string>{1017, u"Invalid blink request code."}));
    // A null collection is refused before the member runs.
    EXPECT_EQ(x.disks(ctl, nullptr), nullptr);
    // expectPending also empties the slot, so the next refusal is judged on its own exception.
    expectPending("argument-null", "std::vector< std::tr1::shared_ptr< IktoDiskInfo > > & type is null", std::nullopt);
    // A member on a null handle is refused too.
    EXPECT_EQ(x.blink(nullptr, 1, nullptr), nullptr);
    expectPending("argument-null", "IktoController handle is null", std::nullopt);
    // Each handle holds its own share of the controller, so both have to be released.
    x.deleteController(ctl);
    x.deleteTarnel(tarnel);
}

TEST_F(BoundaryControllers, ArrayBuiltByTheClient) {
    EXPECT_EQ(x.newArray(nullptr), nullptr);
    // The refusal yields no array, so there is no handle to free.
    expectPending("argument-null", "null wstring", std::nullopt);

    H array = x.newArray(u"ARRAY-\U0001F600");
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(takeManaged(x.arrayId(array)), u"ARRAY-\U0001F600");
    // A factory controller has product version 0, which an array refuses,
    // as it refuses an empty handle; both come back as a 0 boolean.
    H a = validController(u"HW-A", u"10.20.0.11");
    // A null handle given as an argument is answered with 0, whereas a null handle for the object
    // itself raises an exception, as blink shows above.
    EXPECT_EQ(x.addController(array, nullptr), 0u);
    EXPECT_EQ(x.addController(array, a), 0u);
    EXPECT_EQ(x.controllerCount(array), 0);
    // Index 0 is already outside an empty array. The answer is null with nothing pending, unlike a
    // collection's getitem, which raises.
    EXPECT_EQ(x.controllerAt(array, 0), nullptr);
    void* list = x.controllers(array);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(x.vecSize(list), 0u);
    // The status query with a null out pointer still answers (no primary
    // controller here, so nothing is asked).
    EXPECT_EQ(x.take(x.arrayStatus(array, nullptr)), (std::pair<int, std::u16string>{0, u""}));
    // Covers the calls made since the array was created: their refusals have to be return values,
    // not exceptions.
    expectNothingPending();
    x.deleteVec(list);
    x.deleteTarnel(a);
    x.deleteArray(array);
}

}  // namespace
