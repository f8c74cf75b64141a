/*
 * Turns YAML text into an AppConfig, or into an Error that names the key path and position of the
 * first problem. A search over candidate paths picks a file, its bytes are checked as UTF-8, and
 * the text is then parsed twice: once to bound the nesting depth, once to build libyaml documents.
 * Tables of fields bind key names to references into the config being filled, and the reader walks
 * a mapping against such a table, going down into sections the same way. Problems met on that walk
 * are thrown with path and mark and become an Error in one place, so a half-filled config never
 * reaches the caller.
 */
#include "config/config.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <yaml.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <limits>
#include <span>
#include <system_error>

#include "core/logging.hpp"
#include "core/unicode.hpp"

namespace corvella {
namespace {

// ---------------------------------------------------------------------------------------------
// Errors

// A load error raised while walking the document; turned into an `Error` by `AppConfig::parse`.
struct LoadFailure {
  std::string path;  // dotted key path, empty at the root
  std::string message;
  yaml_mark_t mark;
};

std::string at_position(std::string_view text, std::size_t line, std::size_t column) {
  return fmt::format("{} at line {} column {}", text, line + 1, column + 1);
}

std::string at_mark(std::string_view text, const yaml_mark_t& mark) {
  return at_position(text, mark.line, mark.column);
}

std::string format_failure(const LoadFailure& f) {
  std::string text = at_mark(f.message, f.mark);
  return f.path.empty() ? text : fmt::format("{}: {}", f.path, text);
}

// Throws instead of returning, so the nested field readers need not pass errors upwards. The catch
// is in `AppConfig::parse`; code that can end here has to run inside its try block.
[[noreturn]] void fail(std::string path, std::string message, const yaml_mark_t& mark) {
  throw LoadFailure{std::move(path), std::move(message), mark};
}

std::string join_path(std::string_view parent, std::string_view key) {
  return parent.empty() ? std::string(key) : fmt::format("{}.{}", parent, key);
}

// ---------------------------------------------------------------------------------------------
// Scalars

std::string_view scalar_text(const yaml_node_t& n) {
  // Valid for scalar nodes only, since `data` is a union. The view points into the node's own
  // buffer, so it must not outlive the document, and the explicit length keeps NUL characters
  // inside the text visible.
  return {reinterpret_cast<const char*>(n.data.scalar.value), n.data.scalar.length};
}

// Quoting decides the type: `true` can be a boolean, `"true"` is a string. The node type is tested
// first because `style` has a meaning for scalars only.
bool is_plain(const yaml_node_t& n) {
  return n.type == YAML_SCALAR_NODE && n.data.scalar.style == YAML_PLAIN_SCALAR_STYLE;
}

const char* default_tag(yaml_node_type_t type) {
  switch (type) {
    case YAML_MAPPING_NODE: return YAML_DEFAULT_MAPPING_TAG;
    case YAML_SEQUENCE_NODE: return YAML_DEFAULT_SEQUENCE_TAG;
    default: return YAML_DEFAULT_SCALAR_TAG;
  }
}

// The reader gives every untagged node the default tag of its kind. Any other tag is taken as
// a type the records do not accept, rather than guessing what it should mean.
bool has_default_tag(const yaml_node_t& n) {
  // The default tag of a scalar is the string tag, so `port: !!int 5` is refused although a bare 5
  // is accepted.
  return n.tag == nullptr || std::strcmp(reinterpret_cast<const char*>(n.tag), default_tag(n.type)) == 0;
}

// Needs a non-null tag, which holds after `has_default_tag` has returned false.
// "tag:yaml.org,2002:int" becomes "!!int"; a local tag such as "!foo" stays as it is.
std::string short_tag(const yaml_node_t& n) {
  std::string_view tag = reinterpret_cast<const char*>(n.tag);
  constexpr std::string_view core = "tag:yaml.org,2002:";
  if (tag.starts_with(core)) return fmt::format("!!{}", tag.substr(core.size()));
  return std::string(tag);
}

// The empty text counts as null, so a key with nothing after the colon is null too.
bool is_null_word(std::string_view s) { return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL"; }

// `yes`, `on` and `1` are not booleans here: `fullscreen: yes` is reported as a string where a
// boolean was expected.
std::optional<bool> bool_word(std::string_view s) {
  if (s == "true" || s == "True" || s == "TRUE") return true;
  if (s == "false" || s == "False" || s == "FALSE") return false;
  return std::nullopt;
}

// Knows hexadecimal digits whatever the base, so the caller must still compare with its base: 'f'
// gives 15, which `parse_integer` refuses in base 10.
int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A plain integer: optional sign, then "0x"/"0o"/"0b" and digits of that base, or decimal
// digits without a leading zero.
struct IntegerText {
  bool negative = false;
  bool overflow = false;  // does not fit 64 bits
  std::uint64_t value = 0;
  std::string_view unsigned_text;  // the text after the sign

  // An accepted number prints in decimal however it was written: `0x1F` as 31, `-0x10` as -16.
  // After an overflow `value` is incomplete, so the source text is shown instead.
  std::string display() const {
    std::string magnitude = overflow ? std::string(unsigned_text) : std::to_string(value);
    return negative ? "-" + magnitude : magnitude;
  }
};

// An empty result means the text is no integer at all. A number too large for 64 bits is still
// returned, flagged as overflow, so that the caller can report a bad value rather than a wrong
// type.
std::optional<IntegerText> parse_integer(std::string_view s) {
  IntegerText r;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    r.negative = s[0] == '-';
    s.remove_prefix(1);
  }
  r.unsigned_text = s;
  unsigned base = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'o' || s[1] == 'b')) {
    base = s[1] == 'x' ? 16 : s[1] == 'o' ? 8 : 2;
    s.remove_prefix(2);
  } else if (s.size() > 1 && s[0] == '0') {
    // `0755` is refused rather than read as either octal or decimal, and ends up described as a
    // string. A lone `0` passes because of the size check.
    return std::nullopt;
  }
  // Nothing is left after the sign or the prefix: "+", "0x", or an empty text.
  if (s.empty()) return std::nullopt;
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  for (char c : s) {
    int d = digit_value(c);
    if (d < 0 || static_cast<unsigned>(d) >= base) return std::nullopt;
    // The scan goes on after an overflow because a later character can still show that the text is
    // no integer, as in "99999999999999999999x".
    if (r.overflow) continue;
    // Asks whether value * base + d would exceed the maximum, rearranged so that the test itself
    // cannot wrap. In base 10 the maximum is 18446744073709551615: with value 1844674407370955161
    // a next digit 5 still fits, while 6 sets the overflow flag.
    if (r.value > (max - static_cast<unsigned>(d)) / base) {
      r.overflow = true;
    } else {
      r.value = r.value * base + static_cast<unsigned>(d);
    }
  }
  return r;
}

// Serves error descriptions alone, as no field takes a floating point value. A dot or an exponent
// is required: "1.5", "1.", ".5" and "1e3" pass, "12" and "0755" do not. An infinity may carry a
// sign, a NaN may not.
bool is_float_text(std::string_view s) {
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return true;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  if (s == ".inf" || s == ".Inf" || s == ".INF") return true;
  std::size_t i = 0, digits = 0;
  auto skip_digits = [&] {
    std::size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i - start;
  };
  digits += skip_digits();
  bool marked = false;
  if (i < s.size() && s[i] == '.') {
    ++i;
    digits += skip_digits();
    marked = true;
  }
  // No digit on either side of the dot, as in "." or "e5".
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (skip_digits() == 0) return false;
    marked = true;
  }
  // Text left over, as in "1.5.2", also disqualifies it.
  return marked && i == s.size();
}

// What was found, for the wrong-type error. Values of secret keys are never shown.
std::string describe(const yaml_node_t& n, bool secret) {
  // The tag comes before the kind, because with a foreign tag the tag itself is why the value was
  // refused.
  if (!has_default_tag(n)) return fmt::format("tagged value `{}`", short_tag(n));
  if (n.type == YAML_MAPPING_NODE) return "map";
  if (n.type == YAML_SEQUENCE_NODE) return "sequence";
  std::string_view text = scalar_text(n);
  auto shown = [&](std::string_view kind) {
    return secret ? std::string(kind) : fmt::format("{} `{}`", kind, text);
  };
  // Quoted scalars skip these guesses, so `port: "8080"` is reported as a string, not as an
  // integer.
  if (is_plain(n)) {
    if (is_null_word(text)) return "null";
    if (bool_word(text)) return shown("boolean");
    if (auto i = parse_integer(text)) return secret ? "integer" : fmt::format("integer `{}`", i->display());
    if (is_float_text(text)) return shown("floating point");
  }
  return secret ? "string" : "string " + Error(std::string(text)).debug();
}

// `secret` defaults to false, so a reader for a secret key has to pass it or the value appears in
// the message.
[[noreturn]] void wrong_type(const std::string& path, const yaml_node_t& n, std::string_view expected,
                             bool secret = false) {
  fail(path, fmt::format("invalid type: {}, expected {}", describe(n, secret), expected), n.start_mark);
}

// ---------------------------------------------------------------------------------------------
// Values by type

using FieldReader = std::function<void(const yaml_node_t& value, const std::string& path)>;

// `name` is a view and `read` holds references to config members. A table of fields is therefore
// built from literals and used up while those members are alive.
struct Field {
  std::string_view name;
  bool required;
  FieldReader read;
};

enum class Secret { no, yes };

// Text handed on to C interfaces (libmpv options, file paths, HTTP headers) would be cut short
// at a NUL, which only a double-quoted "\0" escape can produce: refused.
std::string text_value(const yaml_node_t& n, const std::string& path) {
  std::string_view text = scalar_text(n);
  if (text.find('\0') != std::string_view::npos) {
    fail(path, "invalid value: string with a NUL character, expected a string without NUL characters",
         n.start_mark);
  }
  return std::string(text);
}

// Any untagged scalar is taken as written: `username: 12345` gives "12345" and `username: null`
// gives the word "null". If the key is absent, `out` keeps the value it had.
Field text_field(std::string_view name, std::string& out, bool required = false) {
  return {name, required, [&out](const yaml_node_t& n, const std::string& path) {
            if (n.type != YAML_SCALAR_NODE || !has_default_tag(n)) wrong_type(path, n, "a string");
            out = text_value(n, path);
          }};
}

// Unlike `text_field`, an unquoted null word clears the value. `password:` leaves it unset, while
// `password: ""` stores an empty string.
Field optional_text_field(std::string_view name, std::optional<std::string>& out, Secret secret = Secret::no) {
  return {name, false, [&out, secret](const yaml_node_t& n, const std::string& path) {
            if (n.type != YAML_SCALAR_NODE || !has_default_tag(n)) {
              wrong_type(path, n, "a string", secret == Secret::yes);
            }
            if (is_plain(n) && is_null_word(scalar_text(n))) {
              out.reset();
            } else {
              out = text_value(n, path);
            }
          }};
}

// Only an unquoted word counts, so `"true"` in quotes is a wrong type.
Field bool_field(std::string_view name, bool& out) {
  return {name, false, [&out](const yaml_node_t& n, const std::string& path) {
            std::optional<bool> v;
            if (is_plain(n) && has_default_tag(n)) v = bool_word(scalar_text(n));
            if (!v) wrong_type(path, n, "a boolean");
            out = *v;
          }};
}

// Two kinds of refusal: text that is no integer, or has a minus sign, is a wrong type; an integer
// too large for `T` is an invalid value. For a 16-bit `T`, -1 gives "invalid type: integer `-1`"
// and 70000 gives "invalid value: integer `70000`". `type_name` is kept as a view, so pass a
// literal.
template <class T>
Field unsigned_field(std::string_view name, T& out, std::string_view type_name) {
  return {name, false, [&out, type_name](const yaml_node_t& n, const std::string& path) {
            std::optional<IntegerText> v;
            if (is_plain(n) && has_default_tag(n)) v = parse_integer(scalar_text(n));
            if (!v || v->negative) wrong_type(path, n, type_name);
            // The overflow flag has to be tested as well: `value` then holds just the digits read
            // before the limit and could look small enough.
            if (v->overflow || v->value > std::numeric_limits<T>::max()) {
              fail(path, fmt::format("invalid value: integer `{}`, expected {}", v->display(), type_name),
                   n.start_mark);
            }
            out = static_cast<T>(v->value);
          }};
}

// ---------------------------------------------------------------------------------------------
// Records

class Reader {
 public:
  // Keeps a reference, so the document must outlive the reader. The reader in turn must outlive
  // its section fields, which capture `this`.
  explicit Reader(yaml_document_t& doc) : doc_(doc) {}

  // Reads a mapping into the given fields. `node` is null for a document without content.
  // Keys the fields do not name are skipped without looking at their values, so aliases that
  // point back at their own parents cannot make the walk loop.
  void read_struct(const yaml_node_t* node, const std::string& path, std::string_view expected,
                   std::span<const Field> fields) {
    static constexpr yaml_mark_t start{0, 0, 0};
    std::vector<bool> seen(fields.size(), false);
    // An absent or empty mapping skips the pairs but still reaches the check for required fields.
    // `player:` alone yields the defaults, `jellyfin:` alone fails with "missing field
    // `server_url`".
    if (node != nullptr && !is_empty_value(*node)) {
      if (node->type != YAML_MAPPING_NODE || !has_default_tag(*node)) wrong_type(path, *node, expected);
      for (const yaml_node_pair_t* pair = node->data.mapping.pairs.start; pair < node->data.mapping.pairs.top;
           ++pair) {
        const yaml_node_t& key = at(pair->key);
        // Field names are text, so a key that is itself a map or a sequence cannot match one.
        if (key.type != YAML_SCALAR_NODE) continue;
        std::string_view name = scalar_text(key);
        // A key that matches nothing leaves this loop silently. That includes `<<`, which libyaml
        // hands over as an ordinary key without merging anything.
        for (std::size_t i = 0; i < fields.size(); ++i) {
          if (fields[i].name != name) continue;
          if (!has_default_tag(key)) wrong_type(path, key, "a field name");
          // A repeated key is an error rather than the last one winning. Repeats of unknown keys
          // are not noticed, as they never get this far.
          if (seen[i]) fail(path, fmt::format("duplicate field `{}`", name), key.start_mark);
          seen[i] = true;
          // libyaml resolves an alias to the number of the anchored node, so `*name` is read just
          // like the value it refers to.
          fields[i].read(at(pair->value), join_path(path, name));
          break;
        }
      }
    }
    // Runs after all pairs, so the order of keys in the file does not matter. The first missing
    // field in table order is the one reported.
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].required && !seen[i]) {
        fail(path, fmt::format("missing field `{}`", fields[i].name), node ? node->start_mark : start);
      }
    }
  }

  // Wraps a section reader as a field. The section is read into a fresh `Section` with its own
  // default values and moved to `out` once it has been read completely, so a failure inside leaves
  // `out` untouched.
  template <class Section, class ReadFn>
  Field section_field(std::string_view name, Section& out, ReadFn read, bool required = false) {
    return {name, required, [this, &out, read](const yaml_node_t& n, const std::string& path) {
              Section value;
              read(*this, &n, path, value);
              out = std::move(value);
            }};
  }

 private:
  // A key followed by no value at all: counts as an empty mapping.
  static bool is_empty_value(const yaml_node_t& n) {
    // Only a value with no characters counts. `player: ~` and `player: null` are wrong types, and
    // so is `player: ""`, which is not plain.
    return is_plain(n) && n.data.scalar.length == 0 && has_default_tag(n);
  }

  // Pairs hold node numbers, not pointers. The lookup gives null for a number outside the
  // document; failing here lets callers use the reference without a check.
  const yaml_node_t& at(int index) const {
    const yaml_node_t* n = yaml_document_get_node(&doc_, index);
    if (n == nullptr) fail("", "broken YAML document", yaml_mark_t{0, 0, 0});
    return *n;
  }

  yaml_document_t& doc_;
};

// The one section with required keys of its own. The others keep the defaults of `JellyfinConfig`
// when they are left out.
void read_jellyfin(Reader& r, const yaml_node_t* n, const std::string& path, JellyfinConfig& c) {
  const Field fields[] = {
      text_field("server_url", c.server_url, true),
      text_field("username", c.username, true),
      optional_text_field("password", c.password, Secret::yes),
      text_field("client_name", c.client_name),
      text_field("device_name", c.device_name),
      text_field("device_id", c.device_id),
  };
  r.read_struct(n, path, "struct JellyfinConfig", fields);
}

void read_player(Reader& r, const yaml_node_t* n, const std::string& path, PlayerConfig& c) {
  const Field fields[] = {
      text_field("mpv_path", c.mpv_path), text_field("ipc_socket", c.ipc_socket),
      text_field("hwdec", c.hwdec),       text_field("vo", c.vo),
      bool_field("fullscreen", c.fullscreen),
  };
  // The struct name shows up when the section is no mapping: `player: 5` gives "invalid type:
  // integer `5`, expected struct PlayerConfig".
  r.read_struct(n, path, "struct PlayerConfig", fields);
}

// "u16" is error text only. The limit that is enforced comes from the type of the member, so
// change the two together.
void read_kodi_rpc(Reader& r, const yaml_node_t* n, const std::string& path, KodiRpcConfig& c) {
  const Field fields[] = {
      bool_field("enabled", c.enabled),
      unsigned_field("http_port", c.http_port, "u16"),
      unsigned_field("ws_port", c.ws_port, "u16"),
  };
  r.read_struct(n, path, "struct KodiRpcConfig", fields);
}

// `username`, `password` and `client_id` can be unset with a null word; for `host` and the two
// prefixes that word is plain text.
void read_mqtt(Reader& r, const yaml_node_t* n, const std::string& path, MqttConfig& c) {
  const Field fields[] = {
      bool_field("enabled", c.enabled),
      text_field("host", c.host),
      unsigned_field("port", c.port, "u16"),
      optional_text_field("username", c.username),
      optional_text_field("password", c.password, Secret::yes),
      text_field("discovery_prefix", c.discovery_prefix),
      text_field("topic_prefix", c.topic_prefix),
      optional_text_field("client_id", c.client_id),
  };
  r.read_struct(n, path, "struct MqttConfig", fields);
}

void read_youtube(Reader& r, const yaml_node_t* n, const std::string& path, YouTubeConfig& c) {
  const Field fields[] = {
      unsigned_field("max_height", c.max_height, "u32"),
      bool_field("fetch_metadata", c.fetch_metadata),
      text_field("client_id", c.client_id),
      optional_text_field("client_secret", c.client_secret, Secret::yes),
      text_field("token_path", c.token_path),
  };
  r.read_struct(n, path, "struct YouTubeConfig", fields);
}

// The empty path makes top-level keys appear bare (`mqtt`) and the keys below them dotted
// (`mqtt.port`). A document without content fails here, because `jellyfin` is required.
void read_app(Reader& r, const yaml_node_t* n, AppConfig& c) {
  const Field fields[] = {
      r.section_field("jellyfin", c.jellyfin, read_jellyfin, true),
      r.section_field("player", c.player, read_player),
      r.section_field("kodi_rpc", c.kodi_rpc, read_kodi_rpc),
      r.section_field("mqtt", c.mqtt, read_mqtt),
      r.section_field("youtube", c.youtube, read_youtube),
  };
  r.read_struct(n, "", "struct AppConfig", fields);
}

// ---------------------------------------------------------------------------------------------
// libyaml wrappers

class Document {
 public:
  Document() = default;
  // The nodes have one owner; a copy would free them a second time.
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;
  ~Document() {
    // A failed `yaml_parser_load` has already released what it built, so there is something to
    // delete only after a successful load.
    if (loaded_) yaml_document_delete(&doc_);
  }

  yaml_document_t* raw() { return &doc_; }
  void set_loaded() { loaded_ = true; }
  // Null when the stream had no further document, which is how libyaml reports its end.
  yaml_node_t* root() { return yaml_document_get_root_node(&doc_); }
  const yaml_mark_t& start_mark() const { return doc_.start_mark; }

 private:
  yaml_document_t doc_{};
  bool loaded_ = false;
};

// Good for one pass: `nesting_error` uses up the stream, so `load` needs a parser of its own.
// libyaml reads straight from the given text, which must stay alive as long as the parser.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(without_bom(text)) {
    ready_ = yaml_parser_initialize(&parser_) != 0;
    if (!ready_) return;
    yaml_parser_set_encoding(&parser_, YAML_UTF8_ENCODING);
    yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text_.data()), text_.size());
  }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;
  ~Parser() {
    if (ready_) yaml_parser_delete(&parser_);
  }

  // Reads the event stream only to bound the nesting depth: the reader's scanner slows down
  // with the square of the flow nesting depth, and no configuration needs more than a few
  // levels. Syntax errors are left to `load`.
  std::optional<std::string> nesting_error(int max_depth) {
    if (!ready_) return "out of memory while reading YAML";
    int depth = 0;
    for (;;) {
      yaml_event_t event;
      if (!yaml_parser_parse(&parser_, &event)) return std::nullopt;
      // Both are taken out first because `yaml_event_delete` clears the event.
      const yaml_event_type_t type = event.type;
      const yaml_mark_t mark = event.start_mark;
      yaml_event_delete(&event);
      if (type == YAML_STREAM_END_EVENT) return std::nullopt;
      if (type == YAML_SEQUENCE_START_EVENT || type == YAML_MAPPING_START_EVENT) {
        // The root collection is level 1. With a limit of 128, the 129th open collection ends the
        // scan at once, before the reader goes any deeper.
        if (++depth > max_depth) return at_mark("recursion limit exceeded", mark);
      } else if (type == YAML_SEQUENCE_END_EVENT || type == YAML_MAPPING_END_EVENT) {
        --depth;
      }
    }
  }

  // Loads the next document; an error text when the stream is not valid YAML.
  std::optional<std::string> load(Document& doc) {
    if (!ready_) return "out of memory while reading YAML";
    // At the end of the stream this still succeeds and gives a document without a root.
    if (!yaml_parser_load(&parser_, doc.raw())) return error_text();
    doc.set_loaded();
    return std::nullopt;
  }

 private:
  // The reader is told the text is UTF-8, so it would take a byte order mark for content
  // (breaking a "---" right after it): drop it here.
  static std::string_view without_bom(std::string_view text) {
    // A default-constructed view has a null pointer, which `yaml_parser_set_input_string` does not
    // accept.
    if (text.data() == nullptr) return "";
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    return text;
  }

  std::string error_text() const {
    std::string problem = parser_.problem ? parser_.problem : "invalid YAML";
    switch (parser_.error) {
      case YAML_MEMORY_ERROR:
        return "out of memory while reading YAML";
      case YAML_READER_ERROR:
        return reader_error(problem);
      default: {
        std::string text = at_mark(problem, parser_.problem_mark);
        if (parser_.context) text += ", " + at_mark(parser_.context, parser_.context_mark);
        return text;
      }
    }
  }

  // Reader errors carry a byte offset instead of a mark.
  std::string reader_error(const std::string& problem) const {
    // The offset counts from the text after the byte order mark, the same text that is walked
    // here. The clamp keeps the loop inside it.
    std::size_t offset = std::min(parser_.problem_offset, text_.size());
    std::size_t line = 0, column = 0;
    for (std::size_t i = 0; i < offset; ++i) {
      unsigned char c = static_cast<unsigned char>(text_[i]);
      if (c == '\n') {
        ++line;
        column = 0;
      } else if ((c & 0xC0) != 0x80) {
        ++column;
      }
    }
    return at_position(problem, line, column);
  }

  std::string_view text_;
  yaml_parser_t parser_{};
  bool ready_ = false;
};

// ---------------------------------------------------------------------------------------------
// The file

Error os_error(int code) { return Error(fmt::format("{} (os error {})", std::system_category().message(code), code)); }

// Takes ownership of the descriptor. It may hold the negative result of a failed open, which is
// then not closed.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// The whole file as UTF-8 text, or the read error (a directory fails here with EISDIR).
Result<std::string> read_text_file(const std::string& path) {
  // Close-on-exec keeps the descriptor out of programs started by this process.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return os_error(errno);
  std::string text;
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      // A signal arrived before any data was read; nothing is lost by trying again.
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  // Checked on the whole text, because a 16384-byte block can end in the middle of a character.
  if (!unicode::is_valid_utf8(text)) return Error("stream did not contain valid UTF-8");
  return text;
}

}  // namespace

// The order is the priority. Relative paths depend on the working directory, and the example files
// are reached only if none of the three real locations has a file.
Result<AppConfig> AppConfig::load() {
  return load_from({"config.yaml", "../config.yaml", "/etc/corvella/config.yaml", "config.example.yaml",
                    "../config.example.yaml"});
}

// The first candidate that exists decides the result. If it cannot be read or parsed, its error is
// returned and the later candidates are not tried; files are never merged.
Result<AppConfig> AppConfig::load_from(const std::vector<std::string>& candidates) {
  for (const std::string& candidate : candidates) {
    struct stat info {};
    // Any failure of `stat` moves on to the next candidate, not just a missing file.
    if (::stat(candidate.c_str(), &info) != 0) continue;
    Result<std::string> text = read_text_file(candidate);
    if (!text) return text.error();
    Result<AppConfig> config = parse(*text);
    if (config) log::get("corvella::config")->info("Loaded config from {}", candidate);
    return config;
  }
  return Error("No config.yaml found in search paths");
}

Result<AppConfig> AppConfig::parse(std::string_view yaml_text) {
  constexpr int kMaxDepth = 128;
  // The depth check has to come before `load`, which would otherwise meet the deep nesting itself.
  // It uses a temporary parser, and the next line starts again from the beginning of the text.
  if (auto error = Parser(yaml_text).nesting_error(kMaxDepth)) return Error(*error);
  Parser parser(yaml_text);
  Document first;
  if (auto error = parser.load(first)) return Error(*error);
  if (first.root() != nullptr) {
    // Loading once more shows whether the stream ends here. It also brings out syntax errors that
    // come after the first document.
    Document second;
    if (auto error = parser.load(second)) return Error(*error);
    if (second.root() != nullptr) {
      return Error(at_mark("deserializing from YAML containing more than one document is not supported",
                           second.start_mark()));
    }
  }
  AppConfig config;
  try {
    // Refers to `first`, which lives until the function returns. The config itself does not depend
    // on it, since text values are copied out of the nodes.
    Reader reader(*first.raw());
    read_app(reader, first.root(), config);
  } catch (const LoadFailure& failure) {
    return Error(format_failure(failure));
  }
  return config;
}

}  // namespace corvella
