// One name/value setting that the service keeps for the application.
#pragma once

#include <QString>

#include <memory>

class MAppSetting {
public:
    MAppSetting();
    MAppSetting(const MAppSetting& other);
    MAppSetting& operator=(const MAppSetting& other);

    QString name() const;
    void setName(const QString& v);
    QString value() const;
    void setValue(const QString& v);

    // Same name and same value (none only equals none).
    bool isEqual(const MAppSetting& other) const;
    QString description() const;

private:
    // Guarded by recordLock(this): filled on a worker thread, read on the main thread.
    QString name_ = QStringLiteral("");
    QString value_ = QStringLiteral("");
};

using MAppSettingPtr = std::shared_ptr<MAppSetting>;
