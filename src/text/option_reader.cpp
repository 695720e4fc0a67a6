/*
 * Walks argv once from index 1 and sorts each argument into an option or a positional by the
 * syntax's rules, handing every option and its value to the program's taker. Names already taken
 * are kept in a list, so a repeat is caught before the taker sees it. The first problem, a help or
 * version request, or a taker refusal ends the walk at once.
 */
#include "text/option_reader.h"

namespace cpg {

namespace {

const option_def* find_option(const option_syntax& s, std::string_view name) {
  for (const option_def& d : s.options)
    if (d.name == name) return &d;
  return nullptr;
}

bool is_option(const option_syntax& s, std::string_view arg) {
  // With no positionals allowed, every argument counts as an option, so a stray word fails as
  // unknown instead of being kept.
  if (s.positionals == positional_args::none) return true;
  // The prefix alone is an argument: with prefix "-", "-" is positional and "-x" is an option.
  return arg.size() > s.option_prefix.size() && arg.starts_with(s.option_prefix);
}

}  // namespace

option_reading read_options(int argc, const char* const* argv, const option_syntax& s, const option_taker& take) {
  option_reading r;
  std::vector<std::string_view> given;
  auto fail = [&r](option_fault f, std::string_view name, std::string_view arg) {
    r.status = options_status::error;
    r.problem = {f, name, arg};
    return r;
  };
  int i = 1;
  bool options_done = false;
  for (; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (!options_done && arg == "--" && s.positionals != positional_args::none) {
      options_done = true;
      // Here "--" is skipped by stepping i past it, so the collection after the loop starts at the
      // next argument.
      if (s.positionals == positional_args::first_ends_options) {
        ++i;
        break;
      }
      continue;
    }
    if (options_done || !is_option(s, arg)) {
      if (s.positionals == positional_args::first_ends_options) break;
      if (r.positional.empty()) r.first_positional = i;
      r.positional.push_back(arg);
      continue;
    }
    if (arg == "--help" || (s.short_help && arg == "-h")) {
      r.status = options_status::help;
      return r;
    }
    if (arg == "--version") {
      r.status = options_status::version;
      return r;
    }
    std::string_view name = arg, value;
    bool has_value = false;
    if (std::size_t eq = arg.find('='); s.value_after_equals && eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      has_value = true;
    }
    const option_def* d = find_option(s, name);
    if (d == nullptr) return fail(option_fault::unknown, name, arg);
    if (has_value && !d->takes_value) {
      // A switch can be a fault of its own only once it is known not to be given twice.
      for (std::string_view g : given)
        if (g == name) return fail(option_fault::twice, name, arg);
      return fail(option_fault::takes_no_value, name, arg);
    }
    for (std::string_view g : given)
      if (g == name) return fail(option_fault::twice, name, arg);
    given.push_back(name);
    if (d->takes_value && !has_value) {
      if (i + 1 >= argc) return fail(option_fault::needs_value, name, arg);
      // The next argument is taken as the value even when it begins with the prefix, so "--max-gap
      // -5" gives the value "-5".
      value = argv[++i];
    }
    if (!take(name, value)) {
      r.status = options_status::error;
      r.taker_failed = true;
      return r;
    }
  }
  if (s.positionals == positional_args::first_ends_options) {
    // For first_ends_options, i stops at the first non-option, so every later argument is
    // positional, options included.
    r.first_positional = i;
    for (int k = i; k < argc; ++k) r.positional.push_back(argv[k]);
  }
  return r;
}

}  // namespace cpg
