#include "SendFrameUnit.h"

TSendFrame::TSendFrame(QWidget* parent) : TPageFrame(parent) {
    setObjectName(QStringLiteral("SendFrame"));
}

void TSendFrame::PrepareFrame() {}
