#include "ui/Prompts.h"

#include <utility>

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

std::optional<QString> InputText(QWidget* parent, const QString& caption, const QString& prompt) {
    if (textInputHook())
        return textInputHook()(parent, caption, prompt);
    bool ok = false;
    const QString text = QInputDialog::getText(parent, caption, prompt, QLineEdit::Normal, {}, &ok);
    if (!ok)
        return std::nullopt;
    return text;
}

void SetErrorHook(ErrorHook hook) {
    errorHook() = std::move(hook);
}

void SetTextInputHook(TextInputHook hook) {
    textInputHook() = std::move(hook);
}

} // namespace velto::ui
