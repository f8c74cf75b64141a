// Strict reading of Google's replies into the typed records.
#include <gtest/gtest.h>

#include "youtube/api_records.hpp"

namespace corvella {
namespace {

// Pins down which JSON bodies decode_reply accepts for each record type and what ends up in the
// fields. Unknown keys are skipped, but a missing required field, a wrong type or a repeated key
// fails the whole reply, with one fixed error text whatever the cause. Optional parts may be
// absent or null, and a record may also come as an array of its fields in order. The tests go from
// the flat device code record, whose smallest valid body is this constant, to the nested lists of
// subscriptions, playlist items and search results.
constexpr std::string_view kDeviceCode =
    R"({"device_code":"d","user_code":"U","verification_url":"https://www.google.com/device","expires_in":1800,"interval":5})";

// A row for the tables below: ok says whether the body must decode, and name is printed when a row
// fails.
struct Case {
  std::string_view name;
  std::string body;
  bool ok;
};

// Space, tab, carriage return and line feed around the value are allowed. The verification_uri key
// counts as unknown here and is skipped along with the nested extra value, so the address comes
// from verification_url.
TEST(DeviceCodeRecord, ReadsGooglesReplyWithExtraKeys) {
  auto reply = decode_reply<DeviceCodeResponse>(
      R"( {"device_code":"AH-1Nx","user_code":"GQVQ-JKEC","verification_url":"https://www.google.com/device",)"
      R"("expires_in":1800,"interval":5,"verification_uri":"ignored","extra":{"a":[1,null,true]}} )"
      "\r\n\t");
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(*reply, (DeviceCodeResponse{"AH-1Nx", "GQVQ-JKEC", "https://www.google.com/device", 1800, 5}));
}

TEST(DeviceCodeRecord, ReadingRules) {
  const Case cases[] = {
      {"as given", std::string(kDeviceCode), true},
      {"array form", R"(["d","U","https://x",1800,5])", true},
      {"array form one short", R"(["d","U","https://x",1800])", false},
      {"array form one too many", R"(["d","U","https://x",1800,5,6])", false},
      {"interval 0", R"({"device_code":"d","user_code":"U","verification_url":"v","expires_in":1,"interval":0})", true},
      {"minus zero is zero", R"({"device_code":"d","user_code":"U","verification_url":"v","expires_in":1,"interval":-0})", true},
      {"verification_uri instead of _url", R"({"device_code":"d","user_code":"U","verification_uri":"v","expires_in":1,"interval":5})", false},
      {"interval missing", R"({"device_code":"d","user_code":"U","verification_url":"v","expires_in":1})", false},
      {"expires_in missing", R"({"device_code":"d","user_code":"U","verification_url":"v","interval":5})", false},
      {"interval with fraction", R"({"device_code":"d","user_code":"U","verification_url":"v","expires_in":1,"interval":5.0})", false},
      {"interval with exponent", R"({"device_code":"d","user_code":"U","verification_url":"v","expires_in":1,"interval":5e0})", false},
      {"interval as text", R"({"device_code":"d","user_code":"U","verification_url":"v","expires_in":1,"interval":"5"})", false},
      {"interval negative", R"({"device_code":"d","user_code":"U","verification_url":"v","expires_in":1,"interval":-1})", false},
      {"interval above 2^64-1", R"({"device_code":"d","user_code":"U","verification_url":"v","expires_in":1,"interval":18446744073709551616})", false},
      {"interval 2^64-1", R"({"device_code":"d","user_code":"U","verification_url":"v","expires_in":1,"interval":18446744073709551615})", true},
      {"required text null", R"({"device_code":null,"user_code":"U","verification_url":"v","expires_in":1,"interval":5})", false},
      {"key repeated", R"({"device_code":"d","device_code":"d","user_code":"U","verification_url":"v","expires_in":1,"interval":5})", false},
      {"unknown key repeated", R"({"x":1,"x":2,"device_code":"d","user_code":"U","verification_url":"v","expires_in":1,"interval":5})", false},
      {"escaped key", R"({"device_\u0063ode":"d","user_code":"U","verification_url":"v","expires_in":1,"interval":5})", true},
      {"key in other case", R"({"Device_code":"d","user_code":"U","verification_url":"v","expires_in":1,"interval":5})", false},
      {"trailing text", std::string(kDeviceCode) + " x", false},
      {"two values", std::string(kDeviceCode) + std::string(kDeviceCode), false},
      {"byte-order mark", "\xEF\xBB\xBF" + std::string(kDeviceCode), false},
      {"form feed around", "\f" + std::string(kDeviceCode), false},
      {"not an object", R"("device_code")", false},
      {"empty body", "", false},
      {"unknown key with broken value", R"({"x":[1,},"device_code":"d"})", false},
  };
  for (const Case& c : cases) {
    auto reply = decode_reply<DeviceCodeResponse>(c.body);
    EXPECT_EQ(reply.ok(), c.ok) << c.name;
    if (!reply.ok()) {
      // The text is the same for each refused row, so it neither names the field at fault nor
      // quotes the body.
      EXPECT_EQ(reply.error().display(), "error decoding response body") << c.name;
    }
  }
}

TEST(DeviceCodeRecord, RefusesInvalidUtf8AndDeepNesting) {
  // The 200 nested arrays sit under an unknown key and the required fields are all present, so the
  // depth is the one reason to refuse. The limit thus also holds for values that are skipped.
  std::string deep = R"({"x":)" + std::string(200, '[') + std::string(200, ']') + R"(,"device_code":"d","user_code":"U","verification_url":"v","expires_in":1,"interval":5})";
  EXPECT_FALSE(decode_reply<DeviceCodeResponse>(deep).ok());
  // The byte C3 opens a two-byte UTF-8 sequence, but the bracket after it is not a continuation
  // byte. This needs an ordinary literal, since a raw one would keep \xC3 as four characters.
  EXPECT_FALSE(decode_reply<DeviceCodeResponse>(
                   "{\"device_code\":\"\xC3(\",\"user_code\":\"U\",\"verification_url\":\"v\",\"expires_in\":1,\"interval\":5}")
                   .ok());
  EXPECT_FALSE(decode_reply<DeviceCodeResponse>(
                   R"({"device_code":"\ud800","user_code":"U","verification_url":"v","expires_in":1,"interval":5})")
                   .ok());
}

// An absent list and a null list both leave items without a value, while [] gives a value that is
// empty. Callers must therefore check has_value before using the list.
TEST(SubscriptionsRecord, ItemsAbsentNullOrEmpty) {
  auto missing = decode_reply<SubscriptionsResponse>(R"({"kind":"youtube#subscriptionListResponse"})");
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing->items.has_value());
  auto null = decode_reply<SubscriptionsResponse>(R"({"items":null})");
  ASSERT_TRUE(null.ok());
  EXPECT_FALSE(null->items.has_value());
  auto empty = decode_reply<SubscriptionsResponse>(R"({"items":[]})");
  ASSERT_TRUE(empty.ok());
  ASSERT_TRUE(empty->items.has_value());
  EXPECT_TRUE(empty->items->empty());
  EXPECT_FALSE(decode_reply<SubscriptionsResponse>(R"({"items":[],"items":[]})").ok());
  EXPECT_FALSE(decode_reply<SubscriptionsResponse>(R"({"items":{}})").ok());
}

// Bad entries are not skipped: a single one among fifty costs the whole reply. A thumbnail without
// url is bad, whereas an entry with no thumbnails at all is fine.
TEST(SubscriptionsRecord, OneBadThumbnailFailsTheWholeReply) {
  std::string items;
  for (int i = 0; i < 49; ++i) {
    // Each entry ends in a comma, so the string is valid JSON only once the fiftieth entry is
    // added behind it.
    items += R"({"snippet":{"title":"t","thumbnails":{"high":{"url":"u"}}}},)";
  }
  auto good = decode_reply<SubscriptionsResponse>(R"({"items":[)" + items + R"({"snippet":{"title":"t"}}]})");
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(good->items->size(), 50u);
  EXPECT_FALSE(decode_reply<SubscriptionsResponse>(R"({"items":[)" + items +
                                                   R"({"snippet":{"title":"t","thumbnails":{"high":{"width":1}}}}]})")
                   .ok());
}

// The second entry gives its snippet as an array in the order title, description, resourceId,
// thumbnails, with the inner records in array form too. There [null,"v"] means no channelId and
// videoId v.
TEST(SubscriptionsRecord, NestedRecordsAndTheirArrayForm) {
  auto reply = decode_reply<SubscriptionsResponse>(
      R"({"items":[{"snippet":{"title":"A","description":null,"resourceId":{"kind":"youtube#channel","channelId":"UC1"},)"
      R"("thumbnails":{"standard":{"url":"s"},"maxres":{"url":"m"}}}},)"
      R"({"snippet":["B","d",[null,"v"],[{"url":"1"},null,null]]},{}]})");
  ASSERT_TRUE(reply.ok());
  const auto& items = *reply->items;
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].snippet->title, "A");
  EXPECT_FALSE(items[0].snippet->description.has_value());
  EXPECT_EQ(items[0].snippet->resourceId->channelId, "UC1");
  // The sizes standard and maxres are unknown keys, so the record is present but has nothing
  // filled in. That differs from having no thumbnails.
  EXPECT_EQ(items[0].snippet->thumbnails, Thumbnails{});
  EXPECT_EQ(items[1].snippet->title, "B");
  EXPECT_EQ(items[1].snippet->resourceId, (ResourceId{std::nullopt, "v"}));
  EXPECT_EQ(items[1].snippet->thumbnails->default_, ThumbnailItem{"1"});
  // An empty object is a valid entry, so code that walks the list has to test snippet before using
  // it.
  EXPECT_FALSE(items[2].snippet.has_value());
}

// The title is required only once a snippet is there: {} passes, but a snippet without title
// fails. For optional text null counts as absent, while a value of another type is an error and
// not treated as missing.
TEST(PlaylistAndSearchRecords, RequiredTitleAndOptionalParts) {
  const Case cases[] = {
      {"item without snippet", R"({"items":[{}]})", true},
      {"snippet without title", R"({"items":[{"snippet":{"publishedAt":"2024"}}]})", false},
      {"only Title in other case", R"({"items":[{"snippet":{"Title":"x"}}]})", false},
      {"title not text", R"({"items":[{"snippet":{"title":5}}]})", false},
      {"title null", R"({"items":[{"snippet":{"title":null}}]})", false},
      {"optional text null", R"({"items":[{"snippet":{"title":"x","channelTitle":null}}]})", true},
      {"optional text wrong type", R"({"items":[{"snippet":{"title":"x","channelTitle":1}}]})", false},
      {"resourceId not an object", R"({"items":[{"snippet":{"title":"x","resourceId":"v"}}]})", false},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_reply<PlaylistItemsResponse>(c.body).ok(), c.ok) << c.name;

  // In search results id is a record, not plain text. The first hit has just a channelId and the
  // second just a videoId, so a reader has to look at which of the two is set.
  auto search = decode_reply<SearchResponse>(
      R"({"items":[{"id":{"kind":"youtube#channel","channelId":"UC1"},"snippet":{"title":"c"}},)"
      R"({"id":{"videoId":"v1"},"snippet":{"title":"t","publishedAt":"2024-03-01T12:00:00Z","resourceId":null}}]})");
  ASSERT_TRUE(search.ok());
  ASSERT_EQ(search->items->size(), 2u);
  // The kind key is skipped, so it leaves no trace in the decoded id.
  EXPECT_EQ((*search->items)[0].id, (ResourceId{"UC1", std::nullopt}));
  EXPECT_EQ((*search->items)[1].snippet->publishedAt, "2024-03-01T12:00:00Z");
}

}  // namespace
}  // namespace corvella
