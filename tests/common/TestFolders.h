#pragma once
// Points both data roots at folders of the test's own, so no test touches the real ones.

#include <QTemporaryDir>
#include <QtGlobal>

class TTestDataRoots {
public:
    TTestDataRoots() {
        qputenv("VANTOMIR_COMMON_APPDATA", Common.path().toUtf8());
        qputenv("VANTOMIR_USER_APPDATA", User.path().toUtf8());
    }
    ~TTestDataRoots() {
        qunsetenv("VANTOMIR_COMMON_APPDATA");
        qunsetenv("VANTOMIR_USER_APPDATA");
    }
    QString CommonRoot() const { return Common.path() + QLatin1Char('/'); }
    QString UserRoot() const { return User.path() + QLatin1Char('/'); }

private:
    QTemporaryDir Common;
    QTemporaryDir User;
};
