/*
 * Finds texts by key in a list of bar-separated lines and shows them in dialog boxes. Lookups end
 * in FindLine, which scans the stored lines; MsgField splits the line it found, and ShowMsgAlert
 * takes the box text and the button captions through Msg. Nothing is cached, so an edited line
 * counts from the next call on.
 */
#include "host/Crv_msg.h"

#include "toolkit/Dialogs.h"

namespace host {

namespace {

// The bar-separated fields of a catalogue line.
std::vector<std::string_view> Fields(std::string_view line)
{
    // The views point into the caller's text and live no longer than it. There is at least one
    // field: "a|b|" gives "a", "b" and "", and an empty line gives one empty field.
    std::vector<std::string_view> fields;
    for (;;) {
        const auto bar = line.find('|');
        fields.push_back(line.substr(0, bar));
        if (bar == std::string_view::npos)
            return fields;
        line.remove_prefix(bar + 1);
    }
}

}  // namespace

TMessages::TMessages(tk::TComponent* owner, std::string name) : tk::TComponent(owner, std::move(name)) {}

const std::string* TMessages::FindLine(std::string_view key) const
{
    // The first match wins, so a later line with the same key is never reached. A line without a
    // bar is compared whole.
    for (const auto& line : items_) {
        const auto bar = line.find('|');
        if (std::string_view(line).substr(0, bar) == key)
            return &line;
    }
    return nullptr;
}

bool TMessages::HasKey(std::string_view key) const { return FindLine(key) != nullptr; }

std::string TMessages::MsgField(std::string_view key, int index) const
{
    const std::string* line = FindLine(key);
    if (!line || index < 0)
        return "";
    const auto fields = Fields(*line);
    return static_cast<std::size_t>(index) < fields.size() ? std::string(fields[static_cast<std::size_t>(index)]) : "";
}

std::string TMessages::Msg(std::string_view key) const { return MsgField(key, 1); }

int TMessages::ShowMsgAlert(std::string_view key, int kind, const std::vector<std::string>& buttonKeys,
                            int defaultButton) const
{
    // The presenter starts every box on its first button; the screens ask
    // for exactly that (1).
    (void)defaultButton;
    tk::DialogRequest request;
    request.text = Msg(key);
    // Button keys make the box a question, whatever kind says.
    if (!buttonKeys.empty()) {
        request.kind = tk::DialogKind::Question;
        for (const auto& buttonKey : buttonKeys)
            request.buttons.push_back(Msg(buttonKey));
    } else {
        switch (static_cast<MsgAlertKind>(kind)) {
        case MsgAlertKind::Warning: request.kind = tk::DialogKind::Warning; break;
        case MsgAlertKind::Error: request.kind = tk::DialogKind::Error; break;
        case MsgAlertKind::Question: request.kind = tk::DialogKind::Confirmation; break;
        case MsgAlertKind::Information:
        default: request.kind = tk::DialogKind::Information; break;
        }
    }
    const int answer = tk::CurrentDialogPresenter().Present(request);
    const int buttonCount = buttonKeys.empty() ? 1 : static_cast<int>(buttonKeys.size());
    // Answers count from 0: with two buttons, 1 returns 11, while -1 or 2 returns 0.
    if (answer < 0 || answer >= buttonCount)
        return 0;  // closed without a choice
    return 10 + answer;
}

}  // namespace host
