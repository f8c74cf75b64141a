/*
 * Sends JSON-RPC texts through the fixture and compares the answers character by character, so key
 * order and number notation count as well as values. The tables cover the envelope, the rules for
 * what is a request, batches and the methods with fixed answers, and check that none of these
 * requests queues an action. Separate tests look at the method table directly, at the text form of
 * parameters and at the log lines. That text form is what the log shows, so a change to it affects
 * both of the last two.
 */
#include <set>

#include "rpc_fixture.hpp"
#include "support/log_capture.hpp"
#include "yatse/methods.hpp"

namespace corvella {
namespace {

using test::RpcFixture;

struct Case {
  const char* request;
  const char* answer;  // "" when no answer is written
};

class DispatchTest : public RpcFixture {
 protected:
  // The action queue is looked at once, after the last case, so an action queued by any request in
  // the table fails the test, but the failure does not name the request.
  void expect_cases(std::initializer_list<Case> cases) {
    for (const Case& c : cases) EXPECT_EQ(rpc(c.request), c.answer) << c.request;
    EXPECT_TRUE(queued_actions().empty());
  }
};

// A request without an id is still answered, with "id":null, and not treated as a notification. An
// object id comes back with its keys sorted: b, a becomes a, b. The largest id,
// 18446744073709551615, is the top of the unsigned 64-bit range and would lose digits if it went
// through a double.
TEST_F(DispatchTest, EnvelopeEchoesTheIdAsItCame) {
  expect_cases({
      {R"({"jsonrpc":"2.0","method":"JSONRPC.Ping","id":1})", R"({"id":1,"jsonrpc":"2.0","result":"pong"})"},
      {R"({"jsonrpc":"2.0","method":"JSONRPC.Ping"})", R"({"id":null,"jsonrpc":"2.0","result":"pong"})"},
      {R"({"jsonrpc":"2.0","method":"JSONRPC.Ping","id":null})", R"({"id":null,"jsonrpc":"2.0","result":"pong"})"},
      {R"({"method":"JSONRPC.Ping","id":"abc"})", R"({"id":"abc","jsonrpc":"2.0","result":"pong"})"},
      {R"({"method":"JSONRPC.Ping","id":1.5})", R"({"id":1.5,"jsonrpc":"2.0","result":"pong"})"},
      {R"({"method":"JSONRPC.Ping","id":-3})", R"({"id":-3,"jsonrpc":"2.0","result":"pong"})"},
      {R"({"method":"JSONRPC.Ping","id":{"b":[1,true],"a":"x"}})",
       R"({"id":{"a":"x","b":[1,true]},"jsonrpc":"2.0","result":"pong"})"},
      {R"({"method":"JSONRPC.Ping","id":18446744073709551615})",
       R"({"id":18446744073709551615,"jsonrpc":"2.0","result":"pong"})"},
  });
}

// A value that is not a request gets no answer at all, not even an error object. Null is accepted
// for "jsonrpc" but not for "method", which must be present and a text.
TEST_F(DispatchTest, RequestReaderRules) {
  expect_cases({
      // Any "jsonrpc" text, or none, is answered with "2.0"; a number is not a request.
      {R"({"method":"JSONRPC.Ping","id":2})", R"({"id":2,"jsonrpc":"2.0","result":"pong"})"},
      {R"({"jsonrpc":"1.0","method":"JSONRPC.Ping","id":2})", R"({"id":2,"jsonrpc":"2.0","result":"pong"})"},
      {R"({"jsonrpc":null,"method":"JSONRPC.Ping","id":2})", R"({"id":2,"jsonrpc":"2.0","result":"pong"})"},
      {R"({"jsonrpc":2,"method":"JSONRPC.Ping","id":2})", ""},
      {R"({"jsonrpc":"2.0","method":5,"id":2})", ""},
      {R"({"jsonrpc":"2.0","method":null,"id":2})", ""},
      {R"({"jsonrpc":"2.0","id":2})", ""},
      // Other members are ignored; of two equal keys the later one counts.
      {R"({"method":"JSONRPC.Ping","id":3,"extra":[1],"error":{}})", R"({"id":3,"jsonrpc":"2.0","result":"pong"})"},
      {R"({"method":"JSONRPC.Ping","method":"JSONRPC.Version","id":4})",
       R"({"id":4,"jsonrpc":"2.0","result":{"version":{"major":19,"minor":0,"patch":0}}})"},
      // Values that are not requests.
      {"null", ""},
      {"42", ""},
      {R"("JSONRPC.Ping")", ""},
      {"{}", ""},
      {"true", ""},
  });
}

// An unmatched name gets "OK" and no error. For names such as "input.up" the answer alone would
// not show whether a key press was triggered; the empty action queue checked by expect_cases does.
TEST_F(DispatchTest, MethodNamesMatchExactly) {
  expect_cases({
      {R"({"method":"Made.Up","id":7})", R"({"id":7,"jsonrpc":"2.0","result":"OK"})"},
      {R"({"method":"jsonrpc.ping","id":7})", R"({"id":7,"jsonrpc":"2.0","result":"OK"})"},
      {R"({"method":"JSONRPC.Ping ","id":7})", R"({"id":7,"jsonrpc":"2.0","result":"OK"})"},
      {R"({"method":"input.up","id":7})", R"({"id":7,"jsonrpc":"2.0","result":"OK"})"},
      {R"({"method":"Input.Up ","id":7})", R"({"id":7,"jsonrpc":"2.0","result":"OK"})"},
      {R"({"method":"","id":7})", R"({"id":7,"jsonrpc":"2.0","result":"OK"})"},
      {R"({"method":"System.Reboot","id":7})", R"({"id":7,"jsonrpc":"2.0","result":"OK"})"},
  });
}

// A batch is answered with an array even when nothing in it was a request. Elements that are not
// requests are dropped without a placeholder: of Ping, 3 and Made.Up, two answers remain, in
// request order. The positional form holds version, method, params and id, and needs exactly four
// values, so three or five are dropped. At the top, the same four values count as four batch
// elements, none of them a request.
TEST_F(DispatchTest, Batches) {
  expect_cases({
      {"[]", "[]"},
      {"[1,null,{}]", "[]"},
      {R"([{"method":"JSONRPC.Ping","id":1},3,{"method":"Made.Up","id":2}])",
       R"([{"id":1,"jsonrpc":"2.0","result":"pong"},{"id":2,"jsonrpc":"2.0","result":"OK"}])"},
      // The positional form of four values is a request inside a batch.
      {R"([["2.0","JSONRPC.Ping",null,5]])", R"([{"id":5,"jsonrpc":"2.0","result":"pong"}])"},
      {R"([[null,"JSONRPC.Ping",null,null]])", R"([{"id":null,"jsonrpc":"2.0","result":"pong"}])"},
      {R"([["2.0","JSONRPC.Ping",null]])", "[]"},
      {R"([["2.0","JSONRPC.Ping",null,5,6]])", "[]"},
      {R"([[2,"JSONRPC.Ping",null,5]])", "[]"},
      {R"([["2.0",7,null,5]])", "[]"},
      // At the top an array is always a batch, never the positional form.
      {R"(["2.0","JSONRPC.Ping",null,5])", "[]"},
      {R"([[]])", "[]"},
  });
}

// System.GetProperties does not follow the requested list: asked for "canhibernate", it gives its
// three fixed members, and that one is not among them.
TEST_F(DispatchTest, IdentityMethods) {
  expect_cases({
      {R"({"method":"JSONRPC.Version","id":1})",
       R"({"id":1,"jsonrpc":"2.0","result":{"version":{"major":19,"minor":0,"patch":0}}})"},
      {R"({"method":"JSONRPC.Permission","id":1})",
       R"({"id":1,"jsonrpc":"2.0","result":{"ControlGUI":true,"ControlNotify":true,"ControlPlayback":true,)"
       R"("ControlPower":true,"ControlSystem":true,"ExecuteAddon":true,"ManageFiles":true,"Navigate":true,)"
       R"("ReadData":true,"WriteData":true}})"},
      {R"({"method":"System.GetProperties","params":{"properties":["canhibernate"]},"id":1})",
       R"({"id":1,"jsonrpc":"2.0","result":{"canreboot":true,"canshutdown":true,"cansuspend":false}})"},
  });
}

// The result is an object keyed by label, so a label asked for twice appears once, and the number
// 7 is skipped. In positional form the list is the first parameter, hence the double brackets;
// with single brackets the first parameter is a text, not a list, and the result is empty.
// Player.Title is answered with an empty text and not left out.
TEST_F(DispatchTest, InfoLabels) {
  expect_cases({
      {R"({"method":"XBMC.GetInfoLabels","params":{"labels":["System.BuildVersion","System.BuildVersion",7]},"id":1})",
       R"({"id":1,"jsonrpc":"2.0","result":{"System.BuildVersion":"19.4 (19.4.0) Kodi"}})"},
      {R"({"method":"XBMC.GetInfoLabels","params":[["System.FriendlyName"]],"id":1})",
       R"({"id":1,"jsonrpc":"2.0","result":{"System.FriendlyName":"HTPC"}})"},
      {R"({"method":"XBMC.GetInfoLabels","params":{"labels":["System.KernelVersion","Player.Title"]},"id":1})",
       R"({"id":1,"jsonrpc":"2.0","result":{"Player.Title":"","System.KernelVersion":"Linux 6.8.0"}})"},
      {R"({"method":"XBMC.GetInfoLabels","id":1})", R"({"id":1,"jsonrpc":"2.0","result":{}})"},
      {R"({"method":"XBMC.GetInfoLabels","params":{"labels":"System.FriendlyName"},"id":1})",
       R"({"id":1,"jsonrpc":"2.0","result":{}})"},
      {R"({"method":"XBMC.GetInfoLabels","params":["System.FriendlyName"],"id":1})",
       R"({"id":1,"jsonrpc":"2.0","result":{}})"},
  });
}

TEST_F(DispatchTest, InfoBooleans) {
  // The answer when the request yields no usable name: no parameters, an empty list, or a list
  // without any text in it.
  constexpr const char* kDefaults =
      R"({"id":1,"jsonrpc":"2.0","result":{"Services.EventServer":true,"Services.Webserver":true,"System.Platform.Linux":true}})";
  // Among names that begin with "System.Platform.", only the exact System.Platform.Linux is true;
  // the bare prefix and the longer Linux.RaspberryPi are false. Other names are true, and because
  // the prefix is case-sensitive that includes the lower-case "system.platform.windows". The
  // literals use the delimiter x because the )" after Movies would end a plain raw string.
  expect_cases({
      {R"x({"method":"XBMC.GetInfoBooleans","params":{"booleans":["System.Platform.Windows","System.Platform.",)x"
       R"x("system.platform.windows","Services.Webserver","Library.HasContent(Movies)","System.Platform.Linux",)x"
       R"x("System.Platform.Linux.RaspberryPi"]},"id":1})x",
       R"x({"id":1,"jsonrpc":"2.0","result":{"Library.HasContent(Movies)":true,"Services.Webserver":true,)x"
       R"x("System.Platform.":false,"System.Platform.Linux":true,"System.Platform.Linux.RaspberryPi":false,)x"
       R"x("System.Platform.Windows":false,"system.platform.windows":true}})x"},
      {R"({"method":"XBMC.GetInfoBooleans","params":[["System.Platform.Android"]],"id":1})",
       R"({"id":1,"jsonrpc":"2.0","result":{"System.Platform.Android":false}})"},
      {R"({"method":"XBMC.GetInfoBooleans","params":{"booleans":[]},"id":1})", kDefaults},
      {R"({"method":"XBMC.GetInfoBooleans","params":{"booleans":[1,null]},"id":1})", kDefaults},
      {R"({"method":"XBMC.GetInfoBooleans","id":1})", kDefaults},
  });
}

// The set drops repeated names, so its size equals 60 only when no name occurs twice. A handler
// registered under a name outside the table would show up in unknown_registered_methods(). The
// lookup with a trailing space checks that names are not trimmed.
TEST(MethodTable, SixtyDistinctNamesAndNoStrayHandlers) {
  auto names = kodi_method_names();
  EXPECT_EQ(names.size(), 60u);
  EXPECT_EQ(std::set<std::string_view>(names.begin(), names.end()).size(), 60u);
  EXPECT_TRUE(unknown_registered_methods().empty());
  EXPECT_NE(find_rpc_handler("JSONRPC.Ping"), nullptr);
  EXPECT_EQ(find_rpc_handler("JSONRPC.Ping "), nullptr);
}

TEST(DebugParams, NotationOfEveryJsonKind) {
  struct DebugCase {
    const char* params;  // nullptr: absent
    const char* text;
  };
  // Absent parameters and a JSON null differ here: None against Some(Null). Object keys are sorted
  // by byte value, so "B" comes before "a". A number written as a float keeps a decimal part, so
  // 1e3 becomes 1000.0 while 1 stays 1. Control characters, the line separator U+2028 and the
  // direction override U+202E are escaped; é and ★ stay readable.
  const DebugCase cases[] = {
      {nullptr, "None"},
      {"[1, true]", "Some(Array [Number(1), Bool(true)])"},
      {"null", "Some(Null)"},
      {"[]", "Some(Array [])"},
      {"{}", "Some(Object {})"},
      {R"({"b":-2.5,"a":[null,false],"B":"x"})",
       R"(Some(Object {"B": String("x"), "a": Array [Null, Bool(false)], "b": Number(-2.5)}))"},
      {"[5.0, 1e3, 18446744073709551615]", "Some(Array [Number(5.0), Number(1000.0), Number(18446744073709551615)])"},
      {R"(["a\"b\\c\nd\te\u0000f\u001b[31m"])", R"(Some(Array [String("a\"b\\c\nd\te\0f\u{1b}[31m")]))"},
      {R"(["é ★ \u2028 \u202e"])", R"(Some(Array [String("é ★ \u{2028} \u{202e}")]))"},
      {R"({"k\ney":1})", R"(Some(Object {"k\ney": Number(1)}))"},
  };
  for (const DebugCase& c : cases) {
    // Left as constructed, `params` stands for absent parameters; parsing "null" gives parameters
    // that are present and null.
    RpcParams params;
    if (c.params) params = parse_json(c.params);
    EXPECT_EQ(debug_params(params), c.text) << (c.params ? c.params : "absent");
  }
}

TEST_F(DispatchTest, EveryRequestIsLoggedWithRemoteTextEscaped) {
  // The capture has to exist before the first request, since the comparison covers the whole log
  // text.
  test::LogCapture capture("corvella::yatse");
  rpc(R"({"method":"JSONRPC.Ping","id":1})");
  // An explicit null is logged as None, like a missing member, so the request reader has already
  // turned it into absent parameters.
  rpc(R"({"method":"JSONRPC.Ping","params":null,"id":1})");
  rpc(R"({"method":"Made.Up","params":[1,true]})");
  // Each request of a batch gets its own line. The newline inside the method name must come out as
  // a backslash and an n, so that remote text cannot begin a log line of its own.
  rpc(R"([{"method":"A\n2026-01-01T00:00:00Z  WARN forged","params":{"x":"\r\n"}},{"method":"B"}])");
  // Not a request, because "jsonrpc" is a number, so it must leave no line in the log.
  rpc(R"({"jsonrpc":2,"method":"Not.Logged"})");
  EXPECT_EQ(capture.text(),
            "info Yatse JSON-RPC: method=JSONRPC.Ping, params=None\n"
            "info Yatse JSON-RPC: method=JSONRPC.Ping, params=None\n"
            "info Yatse JSON-RPC: method=Made.Up, params=Some(Array [Number(1), Bool(true)])\n"
            "info Yatse JSON-RPC: method=A\\n2026-01-01T00:00:00Z  WARN forged, params=Some(Object {\"x\": String(\"\\r\\n\")})\n"
            "info Yatse JSON-RPC: method=B, params=None\n");
}

}  // namespace
}  // namespace corvella
