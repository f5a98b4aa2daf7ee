// hextext-tree [OPTION]... PATH...: lists every file under each PATH whose listing is not done,
// with hextext's own conversion in a few worker processes. This file owns the command line and
// the exit status; run does the work.
#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>

#include "tree/run.h"
#include "tree/system.h"

namespace {

constexpr std::string_view kHelp =
    "Usage: hextext-tree [OPTION]... PATH...\n"
    "List every file under each PATH whose listing is not done: FILE.txt beside FILE,\n"
    "as hextext FILE writes it. A listing is done when FILE.txt is a regular file,\n"
    "three times FILE's length and no older than FILE. FILE.txt beside a regular file\n"
    "FILE is its listing, never an input. Symbolic links inside a PATH are not followed.\n"
    "\n"
    "  -j, --jobs=N      list with N workers (default: one for each CPU it may use)\n"
    "      --check       list nothing; print 'NAME: why' for each file not done\n"
    "      --left        list nothing; print the name of each file not done, each\n"
    "                    ending in a NUL, for another program to take\n"
    "      --from=FILE   also take the names in FILE, each ending in a NUL, as\n"
    "                    find -print0 writes them ('-' for standard input)\n"
    "  -0, --null        the same as --from=-\n"
    "      --force       replace a FILE.txt that is not a listing\n"
    "      --progress    show the progress line even where standard error is not a terminal\n"
    "  -q, --quiet       show no progress line and no summary\n"
    "      --help        display this help and exit\n"
    "      --version     output version information and exit\n"
    "\n"
    "Each file that fails prints one line on standard output, 'NAME: message', with\n"
    "hextext's message. Exit status: 0 when every listing is done, 1 when some are not,\n"
    "2 for a bad command line; interrupted, it ends by the signal that interrupted it.\n";

constexpr std::string_view kVersion = "hextext-tree " HEXTEXT_VERSION
                                      "\n"
                                      "License MIT: see the LICENSE file of the source.\n";

void say(int fd, std::string_view text) {
  hextext::tree::sys::write_all(fd, {text.data(), text.size()});
}

[[noreturn]] void bad_usage(std::string_view why) {
  std::string text = "hextext-tree: ";
  text.append(why);
  text += "\nTry 'hextext-tree --help' for more information.\n";
  say(hextext::tree::sys::kErr, text);
  std::exit(2);
}

// The parent's own memory holds the walk's directories and the names in the workers' hands; if
// even that cannot be had, the run stops with one line, as it would for any other reason.
void out_of_memory() {
  say(hextext::tree::sys::kErr, "hextext-tree: out of memory\n");
  std::_Exit(1);
}

enum Option { kCheck = 256, kLeft, kFrom, kForce, kProgress, kHelpOption, kVersionOption };

}  // namespace

int main(int argc, char** argv) {
  std::set_new_handler(out_of_memory);
  using namespace hextext::tree;
  sys::arguments_as_utf8(argc, argv);
  Options options;
  bool quiet = false;
  bool progress = false;
  const char* from = nullptr;
  static const option kLong[] = {{"jobs", required_argument, nullptr, 'j'},
                                 {"check", no_argument, nullptr, kCheck},
                                 {"left", no_argument, nullptr, kLeft},
                                 {"from", required_argument, nullptr, kFrom},
                                 {"null", no_argument, nullptr, '0'},
                                 {"force", no_argument, nullptr, kForce},
                                 {"progress", no_argument, nullptr, kProgress},
                                 {"quiet", no_argument, nullptr, 'q'},
                                 {"help", no_argument, nullptr, kHelpOption},
                                 {"version", no_argument, nullptr, kVersionOption},
                                 {nullptr, 0, nullptr, 0}};
  // "+": options end at the first path, as the usage line has them. No messages of getopt's own:
  // this tool's are in one form.
  opterr = 0;
  for (;;) {
    const int c = getopt_long(argc, argv, "+j:0q", kLong, nullptr);
    if (c == -1) break;
    switch (c) {
      case 'j': {
        char* end = nullptr;
        errno = 0;
        const unsigned long n = std::strtoul(optarg, &end, 10);
        if (*optarg < '1' || *optarg > '9' || *end != '\0' || errno != 0 || n > 1024) {
          bad_usage(std::string("invalid number of jobs: '") + optarg + "' (1 to 1024)");
        }
        options.jobs = static_cast<unsigned>(n);
        break;
      }
      case kCheck:
      case kLeft: {
        const Mode mode = c == kCheck ? Mode::check : Mode::left;
        if (options.settings.mode != Mode::list && options.settings.mode != mode) {
          bad_usage("--check and --left cannot go together");
        }
        options.settings.mode = mode;
        break;
      }
      case kFrom:
        from = optarg;
        break;
      case '0':
        from = "-";
        break;
      case kForce:
        options.settings.force = true;
        break;
      case kProgress:
        progress = true;
        break;
      case 'q':
        quiet = true;
        break;
      case kHelpOption:
        say(sys::kOut, kHelp);
        return 0;
      case kVersionOption:
        say(sys::kOut, kVersion);
        return 0;
      default: {
        // A long option's own name where it was given so (a missing argument has moved optind
        // past it); a short option's letter, which may stand inside a word of several.
        const std::string_view word = optind > 0 ? argv[optind - 1] : "";
        const bool long_form = optopt == 0 || word.starts_with("--");
        const std::string given =
            long_form ? std::string(word) : std::string("-") + static_cast<char>(optopt);
        if (c == ':' || optopt == 'j' || optopt == kFrom) {
          bad_usage("option requires an argument: '" + given + "'");
        }
        bad_usage("unrecognized option '" + given + "'");
      }
    }
  }
  for (int i = optind; i < argc; ++i) options.paths.emplace_back(argv[i]);
  if (options.paths.empty() && from == nullptr) bad_usage("no PATH given");
  if (from != nullptr) {
    if (std::string_view(from) == "-") {
      options.list_fd = sys::kIn;
    } else {
      options.list_fd = sys::open_list(from);
      if (options.list_fd < 0) bad_usage(std::string("cannot read the list '") + from + "'");
    }
  }
  if (options.settings.force && options.settings.mode != Mode::list) {
    bad_usage("--force goes with a listing run, not --check or --left");
  }
  options.progress = !quiet && (progress || sys::is_terminal(sys::kErr));
  sys::raise_open_file_limit();

  const Ending ending = run(options);
  if (ending.signal != 0) sys::end_by(ending.signal);
  return ending.all_done ? 0 : 1;
}
