// Bundle information from the compiled-in property list, and the device identity.
#include "Bundle.h"
#include "Device.h"

#include <QFile>
#include <QRegularExpression>
#include <QSysInfo>
#include <gtest/gtest.h>

using platform::Bundle;
using platform::Device;

// Checks the property list lookup of Bundle and the identity values of Device. Both classes keep
// overrides that outlive a single test, so tests that rely on the real values reset them first,
// and those that set overrides clear them at the end. The parsing and hashing checks pass literal
// text to static functions and depend on no such state.
TEST(Bundle, ReadsTheCompiledInInfoDictionary)
{
    Bundle::resetInfoDictionaryForTesting();
    const auto info = Bundle::mainBundle().infoDictionary();
    // An assertion that stops the test, because the next line dereferences the optional.
    ASSERT_TRUE(info.has_value()) << "the resource library's Info.plist was not found";
    EXPECT_EQ(info->value("CFBundleName"), "Zephrola");
    EXPECT_FALSE(Bundle::mainBundle().valueForKey("CFBundleShortVersionString").isEmpty());
    EXPECT_FALSE(Bundle::mainBundle().valueForKey("CFBundleVersion").isEmpty());
    EXPECT_TRUE(Bundle::mainBundle().valueForKey("NSHumanReadableCopyright").startsWith("Copyright"));
    EXPECT_TRUE(Bundle::mainBundle().valueForKey("NoSuchKey").isNull());
}

TEST(Bundle, TestingOverrideReplacesAndRemovesTheDictionary)
{
    Bundle::setInfoDictionaryForTesting(QMap<QString, QString>{{"CFBundleVersion", "3"}});
    EXPECT_EQ(Bundle::mainBundle().valueForKey("CFBundleVersion"), "3");
    // The override replaces the whole dictionary and is not merged with the compiled-in one, so
    // the name is gone.
    EXPECT_TRUE(Bundle::mainBundle().valueForKey("CFBundleName").isNull());
    // nullopt means no dictionary at all, which differs from the reset below that brings the
    // compiled-in one back.
    Bundle::setInfoDictionaryForTesting(std::nullopt);
    EXPECT_FALSE(Bundle::mainBundle().infoDictionary().has_value());
    EXPECT_TRUE(Bundle::mainBundle().valueForKey("CFBundleVersion").isNull());
    Bundle::resetInfoDictionaryForTesting();
    EXPECT_EQ(Bundle::mainBundle().valueForKey("CFBundleName"), "Zephrola");
}

TEST(Bundle, ParsesPropertyListValues)
{
    // Covers text with outer spaces that must survive, a number and a boolean kept as text, an
    // array that is left out, and an empty string.
    const auto d = Bundle::parsePropertyList(
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>A</key><string> x y </string>"
        "<key>N</key><integer>7</integer><key>Arr</key><array><string>no</string></array>"
        "<key>T</key><true/><key>E</key><string></string></dict></plist>");
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->value("A"), " x y ");
    EXPECT_EQ(d->value("N"), "7");
    EXPECT_EQ(d->value("T"), "true");
    // contains() is asked because value() would give an equal, empty result for a missing key too.
    EXPECT_TRUE(d->contains("E"));
    EXPECT_FALSE(d->contains("Arr"));
    EXPECT_FALSE(Bundle::parsePropertyList("not a plist").has_value());
    // A list cut off after a key must give nothing, not a partly filled dictionary.
    EXPECT_FALSE(Bundle::parsePropertyList("<plist><dict><key>A</key>").has_value());
}

TEST(Device, IdentifierIsAKeyedHashOfTheMachineId)
{
    // The first two inputs differ only in the trailing newline and must give the same identifier;
    // the third changes the last digit and must not.
    const QString a = Device::identifierFromMachineId("0123456789abcdef0123456789abcdef\n");
    EXPECT_EQ(a, Device::identifierFromMachineId("0123456789abcdef0123456789abcdef"));
    EXPECT_NE(a, Device::identifierFromMachineId("0123456789abcdef0123456789abcdee"));
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{64}$").match(a).hasMatch()) << a.toStdString();
    EXPECT_FALSE(a.contains("0123456789abcdef")) << "the raw machine id must not show through";

    Device::setOverrides({});
    const QString id = Device::currentDevice().uniqueIdentifier();
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{64}$").match(id).hasMatch()) << id.toStdString();
    EXPECT_EQ(id, Device::currentDevice().uniqueIdentifier());
    QFile machineId("/etc/machine-id");
    // Where the file is absent or unreadable, the comparison with the machine's own id is skipped.
    if (machineId.open(QIODevice::ReadOnly)) {
        const QByteArray raw = machineId.readAll().trimmed();
        if (!raw.isEmpty()) {
            EXPECT_EQ(id, Device::identifierFromMachineId(raw));
            EXPECT_FALSE(id.contains(QString::fromLatin1(raw)));
        }
    }
}

TEST(Device, ReportsTheMachineUnlessOverridden)
{
    Device::setOverrides({});
    // The reference is taken once and kept, so the checks below also require it to show every
    // later change of the overrides.
    const Device& d = Device::currentDevice();
    EXPECT_EQ(d.name(), QSysInfo::machineHostName());
    EXPECT_EQ(d.model(), "Linux Desktop");
    EXPECT_FALSE(d.systemVersion().isEmpty());

    Device::setOverrides({QString("dev-1"), QString("Pocket"), QString("iPhone Simulator"), QString("2.2.1")});
    EXPECT_EQ(d.uniqueIdentifier(), "dev-1");
    EXPECT_EQ(d.name(), "Pocket");
    EXPECT_EQ(d.model(), "iPhone Simulator");
    EXPECT_EQ(d.systemVersion(), "2.2.1");
    // Each call replaces the full set: only the model is given here, so the name falls back from
    // "Pocket" to the host name.
    Device::setOverrides({std::nullopt, std::nullopt, QString("iPod"), std::nullopt});
    EXPECT_EQ(d.model(), "iPod");
    EXPECT_EQ(d.name(), QSysInfo::machineHostName());
    Device::setOverrides({});
}

TEST(Device, VersionIdFromOsRelease)
{
    // Double-quoted, bare and single-quoted values, the last without a line end; then a text
    // without VERSION_ID and an empty one, which must both give null.
    const struct {
        QByteArray text;
        QString expected;
    } cases[] = {
        {"NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nID=debian\n", "12"},
        {"ID=fedora\nVERSION_ID=39\n", "39"},
        {"VERSION_ID='22.04'", "22.04"},
        {"ID=arch\nBUILD_ID=rolling\n", QString()},
        {"", QString()},
    };
    for (const auto& c : cases) {
        const QString v = Device::versionIdFromOsRelease(c.text);
        EXPECT_EQ(v, c.expected) << c.text.toStdString();
        // Compared separately because == does not tell a null string from an empty one.
        EXPECT_EQ(v.isNull(), c.expected.isNull());
    }
}
