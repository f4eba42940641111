#pragma once

#include <QDir>
#include <QTemporaryDir>

namespace testing_support {

// Makes a fresh temporary directory the current one for the lifetime of the object.
class TempCwd {
public:
    TempCwd() : previous_(QDir::currentPath()) { QDir::setCurrent(dir_.path()); }
    ~TempCwd() { QDir::setCurrent(previous_); }
    QString path() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
    QString previous_;
};

} // namespace testing_support
