#pragma once
// The window's two kinds of question to the operator: the error message box and the
// small text-input dialog. Each goes through a replaceable hook so that tests can
// answer without a modal loop; without a hook the real Qt dialog is shown.
// GUI thread only.

#include <functional>
#include <optional>

#include <QString>

class QWidget;

namespace velto::ui {

// The program's title: the main window's caption and the message boxes' title.
inline constexpr char kProgramTitle[] = "VELTO TFTP Server";

using ErrorHook = std::function<void(QWidget* parent, const QString& text)>;
using TextInputHook = std::function<std::optional<QString>(QWidget* parent, const QString& caption,
                                                           const QString& prompt)>;

// Shows a critical message box with the text and one OK button.
void ShowError(QWidget* parent, const QString& text);

// The width a dialog needs for its whole title in the frame.
int TitleRoom(const QWidget& dialog, const QString& caption);

// Asks for one line of text, starting empty, in a dialog wide enough for its whole
// title; nothing when the operator cancels.
std::optional<QString> InputText(QWidget* parent, const QString& caption, const QString& prompt);

// An empty hook restores the real dialog.
void SetErrorHook(ErrorHook hook);
void SetTextInputHook(TextInputHook hook);

} // namespace velto::ui
