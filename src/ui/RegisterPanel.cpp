#include "RegisterPanel.h"

TRegisterPanel::TRegisterPanel(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("RegisterPanel"));
}

void TRegisterPanel::ClearRegistrationForm() {}
