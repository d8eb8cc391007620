// The automation surface of the host configuration component: ProgIDs,
// per-thread initialisation, dispatch routing and argument kinds, failure
// codes and their texts, enumerated string blocks.
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "host/component/ComError.h"
#include "host/component/ComRuntime.h"
#include "host/component/Dispatch.h"
#include "host/component/HostProvider.h"
#include "host/component/Registration.h"
#include "host/component/SimHostProvider.h"
#include "platform/Platform.h"
#include "platform/Registry.h"

namespace kto::com {
namespace {

using nlohmann::json;

// The count goes to 2, so the first uninitialize leaves the thread initialised and the second ends
// it. A repeated call returns okFalse, which is still a success and needs its own uninitialize.
TEST(ComRuntime, InitialisationIsCountedPerThreadAndModel) {
    EXPECT_FALSE(initializedOnThisThread());
    EXPECT_EQ(initialize(), hr::ok);
    EXPECT_EQ(initialize(), hr::okFalse);
    // The first call fixes the threading model until the count is back at zero. If this refused
    // call were counted, the two uninitialize calls below would not be enough to end the
    // initialisation.
    EXPECT_EQ(initialize(Apartment::apartmentThreaded), hr::changedMode);  // counts nothing
    // Starts as true so that the false expected afterwards must have come from the other thread,
    // which is joined before the value is read.
    bool otherThread = true;
    std::thread([&] { otherThread = initializedOnThisThread(); }).join();
    EXPECT_FALSE(otherThread);
    uninitialize();
    EXPECT_TRUE(initializedOnThisThread());
    uninitialize();
    EXPECT_FALSE(initializedOnThisThread());
    uninitialize();  // unbalanced: stays at zero
    // Succeeds with the model refused earlier, because the count reached zero, and returns ok
    // rather than okFalse, because the extra uninitialize did not disturb the count.
    EXPECT_EQ(initialize(Apartment::apartmentThreaded), hr::ok);
    uninitialize();
}

// Lookup and creation are separate steps with separate codes. Finding the class works even on an
// uninitialised thread, while creating the object does not.
TEST(ComRuntime, ProgIdLookupAndCreation) {
    struct Case {
        const wchar_t* progId;
        bool initialised;
        uint32_t context;
        const Guid* iid;
        // Where the lookup is expected to fail, the create column is not read and its 0 means
        // nothing.
        HRESULT lookup, create;
    };
    const Case cases[] = {
        {kHostProviderProgId, true, kInprocServer, &kHostProviderIid, hr::ok, hr::ok},
        {kBestPracticesProgId, true, kInprocServer, &kBestPracticesIid, hr::ok, hr::ok},
        {kHostProviderProgId, true, kInprocServer, &kBestPracticesIid, hr::ok, hr::noInterface},
        {kHostProviderProgId, true, 4, &kHostProviderIid, hr::ok, hr::classNotRegistered},  // out of process
        {kHostProviderProgId, false, kInprocServer, &kHostProviderIid, hr::ok, hr::notInitialized},
        {L"KTOHostConfigLib.NoSuchClass", true, kInprocServer, &kHostProviderIid, hr::invalidClassString, 0},
        {L"ktohostconfiglib.cokto hostconfiglib", true, kInprocServer, &kHostProviderIid, hr::invalidClassString, 0},
    };
    for (const Case& c : cases) {
        // The wide ProgID is narrowed character by character, which is enough for the plain ASCII
        // names used here.
        SCOPED_TRACE(testing::Message() << std::string(c.progId, c.progId + wcslen(c.progId)) << " ctx " << c.context);
        // The pointer makes initialisation optional for each row and ends it with the loop pass,
        // so the uninitialised row really starts at zero.
        std::unique_ptr<ScopedInitialize> init;
        if (c.initialised) init = std::make_unique<ScopedInitialize>();
        Guid clsid;
        ASSERT_EQ(classFromProgId(c.progId, clsid), c.lookup);
        if (failed(c.lookup)) continue;
        DispatchRef obj;
        EXPECT_EQ(createInstance(clsid, c.context, *c.iid, obj), c.create);
        EXPECT_EQ(obj != nullptr, succeeded(c.create));
    }
}

// The class id is fetched while the class is still registered, so that creation can be tried with
// a valid id after the entry is gone.
TEST(ComRuntime, AnUnregisteredComponentCannotBeFoundOrCreated) {
    ScopedInitialize init;
    Guid clsid;
    ASSERT_EQ(classFromProgId(kHostProviderProgId, clsid), hr::ok);
    {
        // A null factory takes the entry out until the end of the block, when the destructor puts
        // the former one back. The creation after the block relies on that.
        ScopedClassEntry gone(kHostProviderProgId, nullptr);
        Guid none;
        EXPECT_EQ(classFromProgId(kHostProviderProgId, none), hr::invalidClassString);
        DispatchRef obj;
        EXPECT_EQ(createInstance(clsid, kInprocServer, kHostProviderIid, obj), hr::classNotRegistered);
    }
    DispatchRef obj;
    EXPECT_EQ(createInstance(clsid, kInprocServer, kHostProviderIid, obj), hr::ok);  // restored
    {
        // An exception from the factory must not pass through createInstance: it becomes hr::fail.
        // The reference still holds the object created above, so finding it null shows that a
        // failed creation clears it.
        ScopedClassEntry broken(kHostProviderProgId, []() -> DispatchRef { throw std::runtime_error("no"); });
        EXPECT_EQ(createInstance(clsid, kInprocServer, kHostProviderIid, obj), hr::fail);
        EXPECT_EQ(obj, nullptr);
    }
}

// A provider whose every call throws what the test asks.
DispatchRef simObject(const json& section, std::shared_ptr<SimCallLog> log = nullptr) {
    // Puts the scripted provider behind the same kind of object that other providers get, so the
    // tests go through the dispatch layer. The log is shared: the provider records into it and the
    // test reads it afterwards.
    return makeHostProviderObject(makeSimHostProvider(section, std::move(log)));
}

// Each row goes through invoke, which checks the identifier, then the number and kinds of
// arguments, and only then calls the provider. The log shows which calls got that far.
TEST(HostProviderObject, RoutesEachIdentifierWithItsArgumentKinds) {
    const json section = {
        {"adminRights", {{"answer", false}, {"error", "not root"}}},
        {"hostName", "h1"},
        {"domain", nullptr},
        {"configureMpio", {{"answer", false}, {"error", "refused"}}},
        {"ping", {{"10.0.0.1", {{"answer", true}, {"info", "Reply"}}}, {"*", false}}},
        {"pingFrom", {{"10.0.0.2 10.0.0.1", true}}},
        {"setupSupported", false},
    };
    auto log = std::make_shared<SimCallLog>();
    DispatchRef obj = simObject(section, log);
    // The rows hold references to these variables, so they must outlive the list. Several rows
    // share them, and what remains at the end is what the last successful call wrote.
    Bstr out = L"", err;
    std::unique_ptr<BlockEnumerator> e;
    using V = Variant;
    struct Case {
        DispId id;
        DispArgs args;
        HRESULT code;
        V::Kind result;
        // Read only when the expected result is a boolean; in the other rows it is a filler.
        bool flag;
    };
    std::vector<Case> cases;
    // A refusal is an ordinary answer: the call itself succeeds, the result is false and the
    // reason goes into the string argument.
    cases.push_back({op::adminRights, {V::stringRef(err)}, hr::ok, V::Kind::boolean, false});
    cases.push_back({op::hostName, {V::stringRef(out)}, hr::ok, V::Kind::empty, false});
    cases.push_back({op::configureMpio, {V::string(L"KTO     Vol"), V::int32(2), V::stringRef(err)}, hr::ok,
                     V::Kind::boolean, false});
    cases.push_back({op::ping, {V::string(L"10.0.0.1"), V::stringRef(out)}, hr::ok, V::Kind::boolean, true});
    cases.push_back({op::pingFrom, {V::string(L"10.0.0.2"), V::string(L"10.0.0.1"), V::stringRef(out)}, hr::ok,
                     V::Kind::boolean, true});
    cases.push_back({op::setupSupported, {}, hr::ok, V::Kind::boolean, false});
    // The section has no entry for this operation, and the call still succeeds with true.
    cases.push_back({op::hbas, {V::enumeratorRef(e), V::stringRef(err)}, hr::ok, V::Kind::boolean, true});
    // Wrong shapes never reach the provider.
    cases.push_back({op::adminRights, {}, hr::badParamCount, V::Kind::empty, false});
    cases.push_back({op::setupSupported, {V::stringRef(err)}, hr::badParamCount, V::Kind::empty, false});
    cases.push_back({op::configureMpio, {V::string(L"t"), V::string(L"2"), V::stringRef(err)}, hr::typeMismatch,
                     V::Kind::empty, false});
    // The number of arguments is right, but the address must be passed in as a string, and a
    // reference meant for output is not accepted in its place.
    cases.push_back({op::ping, {V::stringRef(out), V::stringRef(out)}, hr::typeMismatch, V::Kind::empty, false});
    cases.push_back({op::hbas, {V::stringRef(err), V::enumeratorRef(e)}, hr::typeMismatch, V::Kind::empty, false});
    // Identifiers this object does not have are refused as unknown members, whatever arguments
    // come with them.
    cases.push_back({1, {V::stringRef(err)}, hr::memberNotFound, V::Kind::empty, false});
    cases.push_back({23, {}, hr::memberNotFound, V::Kind::empty, false});
    // The kind is right but there is no string behind the reference. It must be refused with its
    // own code before anything tries to write through it.
    Variant nullRef;
    nullRef.kind = V::Kind::stringRef;
    cases.push_back({op::hostName, {nullRef}, hr::pointer, V::Kind::empty, false});
    for (Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "dispid " << c.id);
        Variant result;
        result.kind = V::Kind::int32;  // must be replaced on success
        ExceptionInfo info;
        // An assertion that stops the test, since the result is not worth reading when the code is
        // wrong.
        ASSERT_EQ(obj->invoke(c.id, c.args, &result, &info), c.code);
        if (failed(c.code)) continue;
        EXPECT_EQ(result.kind, c.result);
        if (c.result == V::Kind::boolean) {
            EXPECT_EQ(result.b, c.flag);
        }
    }
    // Only the well-formed calls reached the provider, with their in arguments.
    const std::vector<DispId> reached = {op::adminRights, op::hostName, op::configureMpio, op::ping, op::pingFrom,
                                         op::setupSupported, op::hbas};
    // The list is compared in order and in full. hostName appears once, so the call with the null
    // reference was turned away before it reached the provider.
    EXPECT_EQ(log->ids(), reached);
    // Entry 2 is configureMpio. Its integer is logged as the text 2, and the run of spaces in the
    // device name must arrive unshortened.
    EXPECT_EQ(log->calls()[2].args, (std::vector<std::wstring>{L"KTO     Vol", L"2"}));
    // Left by pingFrom, the last successful call that writes here. Its script gives only true, so
    // the provider makes up the reply text from the target address. The refused calls after it did
    // not touch the string.
    EXPECT_EQ(out, Bstr(L"Reply from 10.0.0.1: time<1ms"));
}

// A null string and an empty one must stay distinct on the way back: a scripted null arrives as no
// value, a scripted empty text as an empty string.
TEST(HostProviderObject, OutStringsAndErrorsComeBackAsScripted) {
    DispatchRef obj = simObject({{"hostName", "h1"}, {"domain", nullptr}, {"osName", ""},
                                 {"iscsiRunning", {{"answer", false}, {"error", nullptr}}},
                                 {"mpioInstalled", {{"answer", false}, {"error", "no multipathd"}}}});
    struct Case {
        DispId id;
        Bstr want;
    };
    for (const Case& c : {Case{op::hostName, L"h1"}, Case{op::domain, std::nullopt}, Case{op::osName, L""},
                          Case{op::iscsiRunning, std::nullopt}, Case{op::mpioInstalled, L"no multipathd"}}) {
        // Starts as empty text rather than null, so a null result must have been written by the
        // call.
        Bstr s = L"";
        invokeMethod(*obj, c.id, {Variant::stringRef(s)});
        EXPECT_EQ(s, c.want) << "dispid " << c.id;
    }
}

// A failed call reaches the caller as a thrown ComError with the code and a text. The text is the
// provider's description if there is one, otherwise one derived from the code.
TEST(HostProviderObject, FailuresBecomeComErrorsWithTheirTexts) {
    struct Case {
        json answer;
        HRESULT code;
        std::wstring message;
    };
    // For codes from 0x80040201 to 0x8004FFFF the number in the text is the code minus 0x80040200:
    // 0x8004FFFF gives 0xFDFF, which is 65023. 0x80040200 itself is outside that rule and gets the
    // unknown text.
    const Case cases[] = {
        {{{"comError", "0x80070005"}}, static_cast<HRESULT>(0x80070005u), L"Access is denied."},
        {{{"comError", "0x80040201"}}, static_cast<HRESULT>(0x80040201u), L"IDispatch error #1"},
        {{{"comError", "0x8004FFFF"}}, static_cast<HRESULT>(0x8004FFFFu), L"IDispatch error #65023"},
        {{{"comError", "0x80040200"}}, static_cast<HRESULT>(0x80040200u), L"Unknown error 0x80040200"},
        {{{"comError", "0x80990001"}}, static_cast<HRESULT>(0x80990001u), L"Unknown error 0x80990001"},
        {{{"comError", "0x80004005"}}, hr::fail, L"Unspecified error"},
        // A provider that throws: the call fails with its text, never a crash.
        {{{"throw", "sysfs vanished"}}, hr::exception, L"sysfs vanished"},
        {{{"comError", "0x80020009"}, {"description", "profile broken"}}, hr::exception, L"profile broken"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer.dump());
        DispatchRef obj = simObject({{"adminRights", c.answer}});
        Bstr err;
        try {
            invokeFlag(*obj, op::adminRights, {Variant::stringRef(err)});
            // Reached only if nothing was thrown; without it, a call that wrongly succeeds would
            // pass unnoticed.
            ADD_FAILURE() << "no error";
        } catch (const ComError& e) {
            EXPECT_EQ(e.Error(), c.code);
            EXPECT_EQ(e.ErrorMessage(), c.message);
        }
    }
}

// The object is still created when its profile cannot be used, and the reason comes with each call
// instead. One operation with a plain result and one with a yes or no answer are tried.
TEST(HostProviderObject, AnUnusableProfileFailsEveryCallWithItsReason) {
    DispatchRef obj = makeHostProviderObject(makeFailingHostProvider(L"host profile /x.json: cannot read it"));
    Bstr s;
    for (DispId id : {op::hostName, op::adminRights}) {
        try {
            invokeMethod(*obj, id, {Variant::stringRef(s)});
            ADD_FAILURE() << "dispid " << id << " answered";
        } catch (const ComError& e) {
            EXPECT_EQ(e.ErrorMessage(), L"host profile /x.json: cannot read it");
        }
    }
}

// The caller receives an enumerator through a reference and asks it for one block at a time. The
// returned code, not the item, says whether the enumeration goes on.
TEST(HostProviderObject, EnumeratorsYieldBlocksOneAtATime) {
    // Four items: a full block, one with a null string inside, an empty block and a null item. The
    // end code is what next returns once they are used up.
    const json section = {{"hbas",
                           {{"items", json::array({json::array({"FC", "wwn1", "Model"}), json::array({nullptr, "x"}),
                                                   json::array(), nullptr})},
                            {"endCode", "0x80004005"}}},
                          {"drivers", {{"answer", false}, {"error", "no modules"}}}};
    DispatchRef obj = simObject(section);
    std::unique_ptr<BlockEnumerator> e;
    Bstr err;
    ASSERT_TRUE(invokeFlag(*obj, op::hbas, {Variant::enumeratorRef(e), Variant::stringRef(err)}));
    ASSERT_TRUE(e);
    std::unique_ptr<StringBlock> item;
    ASSERT_EQ(e->next(item), hr::ok);
    EXPECT_EQ(item->size(), 3u);
    EXPECT_EQ(item->at(1), Bstr(L"wwn1"));
    EXPECT_EQ(item->at(7), std::nullopt);  // past the block: a null string
    ASSERT_EQ(e->next(item), hr::ok);
    EXPECT_EQ(item->at(0), std::nullopt);
    // The block has two strings, so index 2 is past its end, yet it reads the same as the null
    // string at index 0. Only size tells them apart.
    EXPECT_EQ(item->at(2), std::nullopt);
    ASSERT_EQ(e->next(item), hr::ok);
    EXPECT_EQ(item->size(), 0u);
    ASSERT_EQ(e->next(item), hr::ok);
    // The code was ok, so a null item is not the end. A reader must check both the code and the
    // pointer before using a block.
    EXPECT_EQ(item, nullptr);  // a null item
    EXPECT_EQ(e->next(item), hr::fail);  // the scripted broken end

    std::unique_ptr<BlockEnumerator> none;
    // With a false answer no enumerator is handed out, so the result must be tested before the
    // pointer is used.
    EXPECT_FALSE(invokeFlag(*obj, op::drivers, {Variant::enumeratorRef(none), Variant::stringRef(err)}));
    EXPECT_EQ(err, Bstr(L"no modules"));
    EXPECT_EQ(none, nullptr);
}

// Three answers serve five calls: false, false, true, and then the last one again for the fourth
// and fifth. A step may be a bare answer or one with an error text.
TEST(HostProviderObject, SequencesAnswerInTurnAndTheLastRepeats) {
    DispatchRef obj = simObject({{"iscsiRunning", {{"answers", json::array({false, {{"answer", false}, {"error", "e2"}},
                                                                            true})}}}});
    std::vector<bool> got;
    for (int i = 0; i < 5; ++i) {
        Bstr err;
        got.push_back(invokeFlag(*obj, op::iscsiRunning, {Variant::stringRef(err)}));
    }
    EXPECT_EQ(got, (std::vector<bool>{false, false, true, true, true}));
}

// The object keeps one entry that is filled field by field through numbered setters. 16 clears it,
// 15 evaluates it and 17 applies it, each working on the fields set at that moment.
TEST(BestPracticesObject, EvaluatesAndAppliesTheCurrentBestPractice) {
    platform::SimRegistry reg;
    // The object is created by class id and is given no settings tree, so it must find this one
    // through the installed backend.
    platform::ScopedBackend<platform::Registry> useRegistry(reg, &platform::setRegistry);
    ScopedInitialize init;
    Guid clsid;
    ASSERT_EQ(classFromProgId(kBestPracticesProgId, clsid), hr::ok);
    DispatchRef bp;
    ASSERT_EQ(createInstance(clsid, kInprocServer, kBestPracticesIid, bp), hr::ok);
    // Failed work is not thrown: the status is 0 for success and 1 for failure, with the reason in
    // the error string.
    auto evaluate = [&](Bstr& current, bool& needsChange, Bstr& err) {
        return invokeMethod(*bp, 15, {Variant::stringRef(current), Variant::booleanRef(needsChange),
                                      Variant::stringRef(err)});
    };
    // An unknown source type is a failure that says so, never a guess.
    invokeMethod(*bp, 16, {});
    // Puts the same text into several fields. Identifier 5 is the source type, as the error below
    // shows by quoting it.
    for (DispId setter : {1, 2, 5, 14, 18, 20}) invokeMethod(*bp, setter, {Variant::string(L"v")});
    Bstr current, err;
    // Starts as true so that the false checked after the failed evaluation must have been written
    // by the call.
    bool needsChange = true;
    Variant status = evaluate(current, needsChange, err);
    EXPECT_EQ(status.kind, Variant::Kind::int32);
    EXPECT_EQ(status.i, 1);
    EXPECT_FALSE(needsChange);
    EXPECT_EQ(textOf(err), L"unknown source type 'v' (registry or command)");

    // A registry value out of range, changed by apply, then acceptable.
    ASSERT_EQ(platform::writeString(reg, "Software\\Brannock Storage", "Timeout", L"60"), 0);
    // Clears before filling, so the fields set to v earlier, such as 2 and 20, do not remain in
    // the new entry.
    auto load = [&] {
        invokeMethod(*bp, 16, {});
        const std::pair<DispId, const wchar_t*> fields[] = {
            {1, L"Linux"}, {5, L"registry"}, {6, L"integer"}, {7, L"HKLM"}, {8, L"Software\\Brannock Storage"},
            {9, L"Timeout"}, {14, L"5-20"}, {18, L"15"}};
        for (const auto& [id, text] : fields) invokeMethod(*bp, id, {Variant::string(text)});
    };
    load();
    status = evaluate(current, needsChange, err);
    EXPECT_EQ(status.i, 0) << textOf(err);
    EXPECT_EQ(textOf(current), L"60");
    // 60 lies outside the range 5-20 given through identifier 14. Apply then writes the 15 given
    // through identifier 18, which the last evaluation accepts.
    EXPECT_TRUE(needsChange);
    load();
    Bstr applyErr;
    EXPECT_EQ(invokeMethod(*bp, 17, {Variant::stringRef(applyErr)}).i, 0) << textOf(applyErr);
    load();
    status = evaluate(current, needsChange, err);
    EXPECT_EQ(status.i, 0);
    EXPECT_EQ(textOf(current), L"15");
    EXPECT_FALSE(needsChange);

    // 16 clears it: nothing left to apply.
    invokeMethod(*bp, 16, {});
    // With the source type cleared too, apply does not complain about the type but takes the path
    // that needs a set command and finds none.
    EXPECT_EQ(invokeMethod(*bp, 17, {Variant::stringRef(applyErr)}).i, 1);
    EXPECT_EQ(textOf(applyErr), L"no set command is given: change this setting by hand");
    // A malformed call is different from failed work: an unknown identifier or an argument of the
    // wrong kind is thrown as a ComError, not returned as status 1.
    EXPECT_THROW(invokeMethod(*bp, 21, {}), ComError);
    EXPECT_THROW(invokeMethod(*bp, 3, {Variant::int32(1)}), ComError);
}

}  // namespace
}  // namespace kto::com
