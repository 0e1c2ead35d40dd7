// The bash completion script, made from the table of commands: each
// command's options and operands are read off its synopsis, so that the
// script offers what the usage documents and nothing else.
#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "clientdat/commands/table.h"
#include "clientdat/format.h"
#include "clients/client.h"

namespace clientdat {
namespace {

// What a word of the command line may be completed to.
enum class Completes { kNothing, kFile, kDirectory, kFormat, kField, kWords };

// The kind as the script names it; words the synopsis lists ("tsv|json")
// as "=tsv|json".
std::string KindName(Completes kind, std::string_view words = {}) {
  switch (kind) {
    case Completes::kFile: return "file";
    case Completes::kDirectory: return "directory";
    case Completes::kFormat: return "format";
    case Completes::kField: return "field";
    case Completes::kWords: return "=" + std::string(words);
    case Completes::kNothing: break;
  }
  return "-";
}

// What stands for an operand or an option's value in a synopsis.
Completes KindOf(std::string_view placeholder) {
  if (placeholder == "FILE") return Completes::kFile;
  if (placeholder == "DIR") return Completes::kDirectory;
  if (placeholder.starts_with("FIELD=")) return Completes::kField;
  return Completes::kNothing;
}

struct Valued {
  std::string_view option;
  Completes value;
  std::string_view words;  // kWords: "text|tsv|json"
};

// A synopsis taken apart: "[--output FILE] [--raw] N FIELD=VALUE...".
struct Synopsis {
  std::vector<std::string_view> options;  // in the order given
  std::vector<Valued> valued;             // those that take a value
  std::vector<Completes> operands;        // by position
  bool last_repeats = false;              // the last operand may come again
};

Synopsis ReadSynopsis(std::string_view text) {
  Synopsis synopsis;
  std::vector<std::string_view> words;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find(' ', at), text.size());
    words.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  for (std::size_t i = 0; i < words.size(); ++i) {
    std::string_view word = words[i];
    const bool opens = word.starts_with('[');
    if (opens) word.remove_prefix(1);
    const bool closes = word.ends_with(']');
    if (closes) word.remove_suffix(1);
    const bool repeats = word.ends_with("...");
    if (repeats) word.remove_suffix(3);
    if (!word.starts_with("--")) {
      synopsis.operands.push_back(KindOf(word));
      synopsis.last_repeats = repeats;
      continue;
    }
    synopsis.options.push_back(word);
    if (opens && !closes && i + 1 < words.size()) {
      // "[--format NAME]": the option and its value.
      std::string_view value = words[++i];
      if (value.ends_with(']')) value.remove_suffix(1);
      if (value.find('|') != std::string_view::npos) {
        // "[--format text|tsv|json]": the values themselves.
        synopsis.valued.push_back({word, Completes::kWords, value});
      } else {
        synopsis.valued.push_back(
            {word, word == "--format" ? Completes::kFormat : KindOf(value), {}});
      }
    }
  }
  return synopsis;
}

std::string CommandNames() {
  std::string names;
  for (const Command& command : Commands()) {
    names += (names.empty() ? "" : " ") + std::string(command.name);
  }
  return names;
}

std::string FormatNames() {
  std::string names;
  for (const Format* format : Formats()) {
    names += (names.empty() ? "" : " ") + std::string(format->name());
  }
  return names;
}

// The fields edit can change, each with its "=".
std::string FieldWords() {
  std::string words;
  for (const clients::ClientField& field : clients::kClientFields) {
    if (field.id == clients::FieldId::kNumber) continue;
    words += (words.empty() ? "" : " ") + std::string(field.name) + "=";
  }
  return words;
}

// One command's line of the case statement that tells the script its
// options, the options that take a value and the kind of each operand.
std::string CommandCase(const Command& command) {
  const Synopsis synopsis = ReadSynopsis(command.synopsis);
  std::string options, valued, values, kinds;
  for (std::string_view option : synopsis.options) options += std::string(option) + " ";
  for (const Valued& option : synopsis.valued) {
    valued += (valued.empty() ? "" : " ") + std::string(option.option);
    values += (values.empty() ? "'" : " '") + KindName(option.value, option.words) + "'";
  }
  for (Completes kind : synopsis.operands) {
    kinds += (kinds.empty() ? "" : " ") + KindName(kind);
  }
  return "        " + std::string(command.name) + ") options='" + options + "--help' valued=(" +
         valued + ") values=(" + values + ") kinds=(" + kinds +
         ") repeats=" + (synopsis.last_repeats ? "1" : "0") + " ;;\n";
}

// The script, with @COMMANDS@, @FORMATS@ and @FIELDS@ for the words
// offered and @CASES@ for the lines of CommandCase. A command's options
// are offered after a "-", an option's value after it, and its operands by
// their place among the words that are neither.
constexpr std::string_view kScript =
    R"(# bash completion for clientdat, written by `clientdat --completion bash`
# from its table of commands.

_clientdat_offer()
{
    local cur=$1 kind=$2
    case $kind in
        file)
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -f -- "$cur") ;;
        directory)
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -d -- "$cur") ;;
        format)
            mapfile -t COMPREPLY < <(compgen -W '@FORMATS@' -- "$cur") ;;
        field)
            compopt -o nospace 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -W '@FIELDS@' -- "$cur") ;;
        =*)
            local words=${kind#=}
            mapfile -t COMPREPLY < <(compgen -W "${words//|/ }" -- "$cur") ;;
    esac
}

_clientdat()
{
    local cur=${COMP_WORDS[COMP_CWORD]} commands='@COMMANDS@'
    COMPREPLY=()
    # "-C DIR" before the command, as often as given.
    local at=1
    while [[ ${COMP_WORDS[at]} == -C ]] && ((at + 1 < COMP_CWORD)); do
        ((at += 2))
    done
    if ((COMP_CWORD == at + 1)) && [[ ${COMP_WORDS[at]} == -C ]]; then
        _clientdat_offer "$cur" directory
        return
    fi
    if ((COMP_CWORD == at)); then
        mapfile -t COMPREPLY < <(compgen -W "$commands help --help --version -C" -- "$cur")
        return
    fi
    local command=${COMP_WORDS[at]} options valued values kinds repeats
    case $command in
        help | --help | -h)
            ((COMP_CWORD == at + 1)) && mapfile -t COMPREPLY < <(compgen -W "$commands" -- "$cur")
            return ;;
@CASES@        *) return ;;
    esac

    # The words before this one: options, the values of those that take
    # one, and operands, counted to know which operand this word is.
    local i j operand=0 value_of='' ended=0
    for ((i = at + 1; i < COMP_CWORD; i++)); do
        local word=${COMP_WORDS[i]}
        if [[ -n $value_of ]]; then
            value_of=''
        elif ((!ended)) && [[ $word == -- ]]; then
            ended=1
        elif ((!ended)) && [[ $word == -* ]]; then
            for j in "${!valued[@]}"; do
                [[ $word == "${valued[j]}" ]] && value_of=$word
            done
        else
            ((operand++))
        fi
    done
    if [[ -n $value_of ]]; then
        for j in "${!valued[@]}"; do
            [[ $value_of == "${valued[j]}" ]] && _clientdat_offer "$cur" "${values[j]}"
        done
        return
    fi
    if ((!ended)) && [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
        return
    fi
    local count=${#kinds[@]}
    if ((operand < count)); then
        _clientdat_offer "$cur" "${kinds[operand]}"
    elif ((repeats && count > 0)); then
        _clientdat_offer "$cur" "${kinds[count - 1]}"
    fi
}

complete -F _clientdat clientdat
)";

void Replace(std::string& text, std::string_view placeholder, const std::string& by) {
  text.replace(text.find(placeholder), placeholder.size(), by);
}

}  // namespace

std::string BashCompletion() {
  std::string cases;
  for (const Command& command : Commands()) cases += CommandCase(command);
  std::string script(kScript);
  Replace(script, "@COMMANDS@", CommandNames());
  Replace(script, "@FORMATS@", FormatNames());
  Replace(script, "@FIELDS@", FieldWords());
  Replace(script, "@CASES@", cases);
  return script;
}

}  // namespace clientdat
