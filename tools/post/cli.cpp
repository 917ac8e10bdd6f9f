/*
 * Turns pelloro-post's arguments into a CommandLine and then plays it back. parse_command_line
 * walks the arguments once, taking options wherever they appear and turning every other argument
 * into a Step through parse_step. parse_step throws std::invalid_argument for a bad key, chord or
 * pause, so nothing is posted when any step is wrong. run_steps drives one Keyboard through the
 * steps in order, so keys held by earlier steps shape later events. It encodes each KeyEvent and
 * posts it through post_one, which throws when no tap received it.
 */
#include "tools/post/cli.h"

#include <charconv>
#include <stdexcept>
#include <thread>

#include "tools/post/event_json.h"
#include "tools/post/keyboard.h"
#include "tools/post/post.h"

namespace pelloro::post {
namespace {

// Long enough for any script; a typo of a few extra digits is caught.
constexpr std::uint64_t kLongestSleepMs = 24ULL * 60 * 60 * 1000;

template <typename T>
bool parse_number(std::string_view text, T& out) {
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, out);
  // stop == end refuses trailing text such as "1.5", which stops at the dot. An unsigned T refuses
  // a minus sign, and a value too large for T gives an error code.
  return error == std::errc() && stop == end && !text.empty();
}

Step parse_step(const std::string& text) {
  // The split is at the first colon only, so a raw value may itself hold colons, as in
  // raw:{"x":1}.
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos) {
    throw std::invalid_argument("\"" + text + "\" is no step (KIND:VALUE, see --help)");
  }
  const std::string kind = text.substr(0, colon);
  const std::string value = text.substr(colon + 1);
  // The value is kept as written; each branch below sets the kind and only checks the value.
  Step step{Step::Kind::kRaw, value};
  if (kind == "down" || kind == "up" || kind == "tap") {
    step.kind = kind == "down" ? Step::Kind::kDown
                : kind == "up" ? Step::Kind::kUp
                               : Step::Kind::kTap;
    // The lookup only validates the key; the argument keeps the user's spelling, such as "SHIFT".
    if (find_key(value) == nullptr)
      throw std::invalid_argument("unknown key \"" + value + "\" in \"" + text + "\"");
  } else if (kind == "chord") {
    step.kind = Step::Kind::kChord;
    // parse_chord is called only so that a bad chord throws here; its result is dropped, and
    // run_steps hands the text to the Keyboard.
    parse_chord(value);
  } else if (kind == "raw") {
    // A raw value is never checked, and even an empty one is accepted.
    step.kind = Step::Kind::kRaw;
  } else if (kind == "sleep") {
    step.kind = Step::Kind::kSleep;
    std::uint64_t ms = 0;
    // kLongestSleepMs is 86,400,000. "sleep:-1" and "sleep:" fail the parse, and
    // "sleep:999999999999" fails the limit.
    if (!parse_number(value, ms) || ms > kLongestSleepMs) {
      throw std::invalid_argument("\"" + text +
                                  "\": MS must be a whole number of milliseconds up to " +
                                  std::to_string(kLongestSleepMs));
    }
    step.pause = std::chrono::milliseconds(ms);
  } else {
    throw std::invalid_argument("unknown step \"" + kind + "\" in \"" + text + "\"");
  }
  return step;
}

// The value of an option written as "--name VALUE" or "--name=VALUE".
bool option_value(const std::vector<std::string>& arguments, std::size_t& i,
                  const std::string& name, std::string& value) {
  // In the two-argument form, i is moved onto the value, so the caller's loop skips it.
  const std::string& argument = arguments[i];
  if (argument == name) {
    if (i + 1 >= arguments.size()) throw std::invalid_argument(name + " needs a value");
    value = arguments[++i];
    return true;
  }
  // rfind with position 0 tests for a prefix. "--pid=42" gives "42", while "--pidx" matches
  // neither form and falls through.
  if (argument.rfind(name + "=", 0) == 0) {
    value = argument.substr(name.size() + 1);
    return true;
  }
  return false;
}

std::size_t post_one(const std::string& session, const std::string& datagram, bool verbose,
                     std::ostream& out) {
  const std::size_t delivered = post_datagram(session, datagram);
  // The verbose line is written before the zero check, so even the event that failed is logged.
  if (verbose) out << datagram << " -> " << delivered << (delivered == 1 ? " tap\n" : " taps\n");
  if (delivered == 0) {
    throw std::runtime_error("no tap is listening in " + session + "/taps (the event was " +
                             datagram + ")");
  }
  return delivered;
}

}  // namespace

// option_value takes the next argument as a value whatever it looks like, so "--session -v" makes
// "-v" the folder. A bare "-" is an unknown option, and an empty argument has no colon, so
// parse_step refuses it.
CommandLine parse_command_line(const std::vector<std::string>& arguments) {
  CommandLine command;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    std::string value;
    if (argument == "-h" || argument == "--help") {
      command.help = true;
    } else if (argument == "-v" || argument == "--verbose") {
      command.verbose = true;
    } else if (option_value(arguments, i, "--session", value)) {
      if (value.empty()) throw std::invalid_argument("--session needs a folder");
      command.session = value;
    } else if (option_value(arguments, i, "--pid", value)) {
      // pid is parsed as a signed 64-bit value; "--pid=-3" parses and is then refused by the sign
      // test.
      if (!parse_number(value, command.pid) || command.pid < 0) {
        throw std::invalid_argument("--pid needs a process id, not \"" + value + "\"");
      }
    } else if (!argument.empty() && argument[0] == '-') {
      throw std::invalid_argument("unknown option \"" + argument + "\"");
    } else {
      command.steps.push_back(parse_step(argument));
    }
  }
  // Help alone needs no step. Steps given beside --help are still parsed and checked.
  if (command.steps.empty() && !command.help) throw std::invalid_argument("no step given");
  return command;
}

void run_steps(const CommandLine& command, const std::string& session, std::ostream& out) {
  // One Keyboard serves all steps, so a key held by down: still shapes later taps and chords.
  Keyboard keyboard;
  // Only events produced by the Keyboard carry this pid; raw steps bypass it.
  keyboard.set_source_pid(command.pid);
  for (const Step& step : command.steps) {
    std::vector<platform::KeyEvent> events;
    switch (step.kind) {
      case Step::Kind::kSleep:
        std::this_thread::sleep_for(step.pause);
        // Sleep and raw steps produce no KeyEvents, so continue skips the posting loop below.
        continue;
      case Step::Kind::kRaw:
        post_one(session, step.argument, command.verbose, out);
        continue;
      case Step::Kind::kDown:
        events = keyboard.down(step.argument);
        break;
      case Step::Kind::kUp:
        events = keyboard.up(step.argument);
        break;
      case Step::Kind::kTap:
        events = keyboard.tap(step.argument);
        break;
      case Step::Kind::kChord:
        events = keyboard.chord(step.argument);
        break;
    }
    // One step may yield several events; a chord gives each press and then each release. The first
    // post that reaches no tap throws and ends the run, so later events are never sent.
    for (const platform::KeyEvent& event : events) {
      post_one(session, encode_event(event), command.verbose, out);
    }
  }
}

// The raw string literal has static storage, so the returned pointer stays valid for the whole
// program.
const char* usage() {
  return R"(Usage: pelloro-post [--session DIR] [--pid N] [-v] STEP...

Posts key events to every live event tap of the simulated session, as a person types on a US
keyboard, one step after the other.

Steps:
  down:KEY          press KEY and keep it held
  up:KEY            release KEY
  tap:KEY           press and release KEY
  chord:KEY+KEY...  press the keys in order, then release them in reverse
  raw:JSON          post JSON unchanged as one event datagram (any members; not checked, so
                    that what a tap drops can be tried as well)
  sleep:MS          wait MS milliseconds

Keys are physical keys of a US keyboard; names are not case-sensitive:
  a ... z, 0 ... 9, ` - = [ ] \ ; ' , . / (also grave, minus, equal, bracket_left,
  bracket_right, backslash, semicolon, quote, comma, period, slash), space, enter, tab, esc,
  backspace, delete (forward delete), up, down, left, right, home, end, page_up, page_down,
  f1 ... f20, keypad_0 ... keypad_9,
  shift (shift_l), shift_r, ctrl (ctrl_l), ctrl_r, alt (alt_l), alt_r (alt_gr), cmd (cmd_l),
  cmd_r, caps_lock,
  media_play_pause, media_volume_mute, media_volume_down, media_volume_up, media_previous,
  media_next, media_eject
A key's characters follow the held Shift and Control keys and Caps Lock as a US layout gives
them: down:shift tap:1 reports "!", chord:ctrl+h reports the control character U+0008. Option
and Command leave them unchanged. Modifiers and Caps Lock give flags-changed events, media keys
system-defined events.

Options:
  --session DIR  the session folder; events go to every socket in DIR/taps/ (default:
                 $XDG_RUNTIME_DIR/pelloro-session, or /tmp/pelloro-session-<uid>)
  --pid N        mark the key events as posted by process N (default 0: the keyboard itself);
                 raw steps are sent as written
  -v, --verbose  print each datagram and how many taps received it
  -h, --help     print this help and end

Exit status: 0 when every event reached at least one tap; 1 when no tap is listening or a tap
did not take an event within 2 s; 2 for bad input, and then nothing is posted.
)";
}

}  // namespace pelloro::post
