#include "ui/Prompts.h"

#include <algorithm>
#include <utility>

#include <QFont>
#include <QFontMetrics>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>

namespace velto::ui {
namespace {

ErrorHook& errorHook() {
    static ErrorHook hook;
    return hook;
}

TextInputHook& textInputHook() {
    static TextInputHook hook;
    return hook;
}

} // namespace

void ShowError(QWidget* parent, const QString& text) {
    if (errorHook()) {
        errorHook()(parent, text);
        return;
    }
    QMessageBox::critical(parent, QString::fromUtf8(kProgramTitle), text);
}

int TitleRoom(const QWidget& dialog, const QString& caption) {
    // The frame draws the title in its own type, often bold and larger, beside its
    // buttons: a dialog only as wide as a short prompt cuts the title off.
    QFont font = dialog.font();
    font.setBold(true);
    font.setPointSizeF(std::max(font.pointSizeF(), 11.0));
    return QFontMetrics(font).horizontalAdvance(caption) * 5 / 4 + 120;
}

std::optional<QString> InputText(QWidget* parent, const QString& caption, const QString& prompt) {
    if (textInputHook())
        return textInputHook()(parent, caption, prompt);
    QInputDialog dialog(parent);
    dialog.setWindowTitle(caption);
    dialog.setLabelText(prompt);
    dialog.setTextValue({});
    // The dialog's layout sets its least size from its contents: the text field
    // carries the width.
    if (auto* edit = dialog.findChild<QLineEdit*>())
        edit->setMinimumWidth(TitleRoom(dialog, caption));
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.textValue();
}

void SetErrorHook(ErrorHook hook) {
    errorHook() = std::move(hook);
}

void SetTextInputHook(TextInputHook hook) {
    textInputHook() = std::move(hook);
}

} // namespace velto::ui
