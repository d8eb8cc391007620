// What scripts read from ktoconfig: the error object, the one answer on
// stdout that a failed command still gives, and the event lines.
#include <gtest/gtest.h>

#include <sstream>

#include "protocol/KTOPortConfig.h"
#include "tools/ktoconfig/input/Adapters.h"
#include "tools/ktoconfig/output/ArrayJson.h"
#include "tools/ktoconfig/arrays/StatusReport.h"
#include "tools/ktoconfig/output/Events.h"
#include "tools/ktoconfig/output/Json.h"

namespace kto::cli {
namespace {

using nlohmann::json;

// The hex text is the 32-bit pattern of the signed code, padded to eight digits: 1010 is 3 * 256 +
// 242, so it reads 0x000003F2, and -1 has every bit set. The comparison is between JSON values, so
// the order of the keys plays no part.
TEST(JsonOutput, ErrorObjectCarriesTheCodeSignedAndAsUnsignedHex) {
    struct Case {
        int32_t code;
        const char* hex;
    };
    for (const Case& c : {Case{1010, "0x000003F2"}, Case{0, "0x00000000"}, Case{-1, "0xFFFFFFFF"},
                          Case{INT32_MIN, "0x80000000"}, Case{255, "0x000000FF"}}) {
        EXPECT_EQ(hexCode(c.code), c.hex);
        EXPECT_EQ(errorObject(c.code, "m"), (json{{"code", c.code}, {"hex", c.hex}, {"message", "m"}}));
    }
}

// The mode is read from the raw argument list. An argument after "--" is an operand and must not
// switch JSON on, and "--jsonx" shows that the whole word has to match. When both options are
// given, as in the third row, lines win over a document.
TEST(JsonOutput, ModeComesFromTheArgumentsBeforeAnEndOfOptions) {
    struct Case {
        // Holds no closing null pointer as a real argument vector does, so the function under test
        // has to stop at the count it is given.
        std::vector<const char*> argv;
        JsonMode mode;
    };
    const Case cases[] = {
        {{"ktoconfig", "discover"}, JsonMode::Off},
        {{"ktoconfig", "discover", "--json"}, JsonMode::Document},
        {{"ktoconfig", "status", "--json", "--json-lines"}, JsonMode::Lines},
        {{"ktoconfig", "status", "--", "--json"}, JsonMode::Off},
        {{"ktoconfig", "status", "--jsonx"}, JsonMode::Off},
    };
    for (const Case& c : cases)
        EXPECT_EQ(jsonModeOf(static_cast<int>(c.argv.size()), c.argv.data()), c.mode) << c.argv.back();
}

// A failed command leaves exactly one answer on stdout: the error document
// (or a "failed" event line), with the first error it reported; never a
// second one after its own document or final event, never one on success.
TEST(JsonOutput, AFailedCommandStillAnswersOnceOnStdout) {
    struct Case {
        const char* name;
        JsonMode mode;
        bool answered;  // the command printed its own document or final event
        // Stands in for the code when the command reported 0: exit status 2 then gives code 2 and
        // hex 0x00000002, whereas a reported 1007 is kept whatever the exit status is.
        int exitStatus;
        int32_t code;   // what the command reported (0: no library code)
        std::string out;
    };
    const Case cases[] = {
        {"library error", JsonMode::Document, false, 2, 1007, R"({"error":{"code":1007,"hex":"0x000003EF","message":"first"}})"},
        {"own error, exit status stands in", JsonMode::Document, false, 2, 0,
         R"({"error":{"code":2,"hex":"0x00000002","message":"first"}})"},
        {"event line", JsonMode::Lines, false, 1, 0,
         R"({"error":{"code":1,"hex":"0x00000001","message":"first"},"event":"failed"})"},
        {"own document printed", JsonMode::Document, true, 1, 5, ""},
        {"success", JsonMode::Document, false, 0, 0, ""},
        {"no json asked", JsonMode::Off, false, 2, 0, ""},
    };
    for (const Case& c : cases) {
        // The mode, the recorded error and the mark that an answer was given are shared by the
        // whole process, so each case must start from a reset, and the mode is set only after it.
        resetJsonState();
        setJsonMode(c.mode);
        // Two errors are recorded in every case, so a later one replacing the first would show up
        // as code 99. The success row records them as well and must still print nothing.
        recordError(c.code, "first");
        recordError(99, "second");
        // printDocument writes to the real standard output. The text is caught and dropped, since
        // only the fact that it was printed matters here, while finishJson writes to the stream it
        // is handed.
        if (c.answered) testing::internal::CaptureStdout();
        if (c.answered && c.mode == JsonMode::Document) printDocument(json::object());
        if (c.answered) testing::internal::GetCapturedStdout();
        std::ostringstream out;
        EXPECT_EQ(finishJson(c.exitStatus, out), c.exitStatus) << c.name;
        // No output is compared as a JSON null, because parsing an empty text would throw.
        EXPECT_EQ(out.str().empty() ? json() : json::parse(out.str()), c.out.empty() ? json() : json::parse(c.out))
            << c.name;
    }
    // Leaves nothing behind for the tests that follow in the same process.
    resetJsonState();
}

// Each kind of final event is printed after a waiting event, and then finishJson is called with a
// failing status. It must add nothing, although that status alone would bring out a "failed" line.
TEST(JsonOutput, FinalEventLinesCountAsTheAnswer) {
    for (const json& final : {discoverDoneEvent(1, 2), failedEvent(1010, "x")}) {
        resetJsonState();
        setJsonMode(JsonMode::Lines);
        testing::internal::CaptureStdout();
        printEventLine(waitingEvent(3, {"kto0"}));
        printEventLine(final);
        // Compared byte for byte, which works because the library keeps object keys sorted:
        // adapters, event, timeout. Each event ends with exactly one line end.
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  R"({"adapters":["kto0"],"event":"waiting","timeout":3})" "\n" + final.dump() + "\n");
        std::ostringstream out;
        finishJson(1, out);
        EXPECT_EQ(out.str(), "") << final;
    }
    resetJsonState();
}

TEST(JsonOutput, StepEventsNameTheStateAndCountTheStepsAsTheStatusDocumentDoes) {
    StatusSnapshot s;
    s.state = 1;
    s.error = "copying";
    s.steps = {{1, 2}, {2, 1}, {3, 0}};
    const json steps = json::parse(R"([{"id":1,"status":2,"statusName":"done"},{"id":2,"status":1,"statusName":"running"},
                                        {"id":3,"status":0,"statusName":"pending"}])");
    const json event = stepEvent("DEMO001", s, {});
    json expected = json::parse(R"({"event":"step","serviceTag":"DEMO001","state":1,"stateName":"configuring","step":2,
                  "stepCount":3,"statusCode":0,"controllerText":"copying"})");
    expected["steps"] = steps;
    EXPECT_EQ(event, expected);
    // Every key the event shares with the status document has the same value there.
    const json document = statusJson("DEMO001", s, {});
    for (const auto& [key, value] : event.items()) {
        if (key == "event") continue;
        EXPECT_EQ(document.value(key, json()), value) << key;
    }
    s.state = 3;
    EXPECT_EQ(failedEvent("DEMO001", &s, {}, "disk 3", errorObject(-1, "no answer")),
              json::parse(R"({"event":"failed","serviceTag":"DEMO001","message":"disk 3","step":2,"stepCount":3,
                  "state":3,"stateName":"failed","controllerText":"copying","error":{"code":-1,"hex":"0xFFFFFFFF","message":"no answer"}})"));
}

TEST(ArrayJson, FaultDomainsKeepTheirPortsAndControllerTextsAreMadeSafe) {
    auto fd = std::make_shared<CktoFaultDomainConfigData>();
    fd->setIpv4Address(L"203.0.113.10");
    fd->setIpv4NetMask(L"255.255.255.0");
    // An escape sequence in place of an address: only the escape byte is replaced by "?", the
    // printable rest stays.
    fd->setIpv4Gateway(L"\x1b[2J");
    auto port = std::make_shared<CktoPortConfigData>();
    port->setIpv4Address(L"203.0.113.11");
    port->setConfigured(true);
    fd->addPortConfigurationData(port);
    // The null entry must be skipped without a trace, so two entries in give one object out.
    const json out = faultDomainsJson({fd, nullptr});
    ASSERT_EQ(out.size(), 1u) << out;
    EXPECT_EQ(out[0]["address"], "203.0.113.10");
    EXPECT_EQ(out[0]["gateway"], "?[2J");
    ASSERT_EQ(out[0]["ports"].size(), 1u);
    EXPECT_EQ(out[0]["ports"][0]["address"], "203.0.113.11");
    EXPECT_EQ(out[0]["ports"][0]["configured"], true);
    // Only the presence of these keys is checked. Several were never set above, such as the
    // transport type and the slot, so a script finds the key even when the controller gave no
    // value.
    for (const char* key : {"id", "netmask", "transportType"}) EXPECT_TRUE(out[0].contains(key)) << key;
    for (const char* key : {"slot", "port", "controllerIndex", "netmask", "gateway", "status"})
        EXPECT_TRUE(out[0]["ports"][0].contains(key)) << key;
}

// An empty result means every asked adapter exists. Only the first unknown one is named, so eth8
// is left out after eth9. Names must match in full, as "kto" shows, and a line end inside a name
// becomes a blank to keep the message on one line.
TEST(Adapters, AnAskedAdapterThatIsNotThereIsNamedWithTheOnesThatAre) {
    const std::vector<std::string> known = {"kto0", "kto1"};
    EXPECT_EQ(unknownAdapter({}, known), "");
    EXPECT_EQ(unknownAdapter({"kto1", "kto0"}, known), "");
    EXPECT_EQ(unknownAdapter({"kto0", "eth9", "eth8"}, known), "adapter eth9 does not exist (adapters: kto0, kto1)");
    EXPECT_EQ(unknownAdapter({"kto"}, known), "adapter kto does not exist (adapters: kto0, kto1)");
    EXPECT_EQ(unknownAdapter({"eth\n9"}, {}), "adapter eth 9 does not exist (adapters: none)");
}

}  // namespace
}  // namespace kto::cli
