#pragma once
// The message catalogue of a screen: every text the screen shows comes from
// here by key, so that the texts live in one list.

#include <string>
#include <string_view>
#include <vector>

#include "toolkit/Object.h"

namespace host {

/// The kinds of box ShowMsgAlert can show; the screens pass the numbers.
enum class MsgAlertKind { Warning = 0, Error = 1, Information = 2, Question = 3 };

/// A catalogue of messages. Each item is one line "key|text"; a line may
/// carry further fields after more bars ("Serie_NF|Série NF|Não há série nf
/// cadastrada."). Keys compare exactly, case included.
class TMessages : public tk::TComponent {
public:
    explicit TMessages(tk::TComponent* owner = nullptr, std::string name = {});

    /// The stored lines, in order.
    std::vector<std::string>& Items() { return items_; }
    const std::vector<std::string>& Items() const { return items_; }
    void Add(std::string line) { items_.push_back(std::move(line)); }

    /// The text of a key: the second field of its line (for "Serie_NF",
    /// "Série NF"). A key the catalogue does not hold gives "" (empty text),
    /// never an error: an empty box is easier to notice than a crash, and
    /// the tests of each screen assert every text it shows.
    std::string Msg(std::string_view key) const;
    /// Field `index` of a key's line (0 is the key, 1 the text, 2 ...); ""
    /// when the key or the field is missing.
    std::string MsgField(std::string_view key, int index) const;
    bool HasKey(std::string_view key) const;

    /// Shows the text of `key` in a box of `kind` (3: a question) with one
    /// button per key of `buttonKeys`, captioned with that key's catalogue
    /// text; `defaultButton` (1-based) is the button the box starts on.
    /// Returns 10 for the first button, 11 for the second and so on, and 0
    /// when the box was closed without a choice. Without button keys the box
    /// has a single OK button (its choice returns 10).
    int ShowMsgAlert(std::string_view key, int kind, const std::vector<std::string>& buttonKeys,
                     int defaultButton = 1) const;

private:
    const std::string* FindLine(std::string_view key) const;
    std::vector<std::string> items_;
};

}  // namespace host
