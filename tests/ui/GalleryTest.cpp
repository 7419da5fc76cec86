// The gallery renders every part into one PNG (GALLERY_OUT names where to keep it).
#include "Gallery.h"

#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

TEST(Gallery, WritesOnePictureOfAllParts)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString keep = qEnvironmentVariable("GALLERY_OUT");
    const QString path = keep.isEmpty() ? dir.filePath(QStringLiteral("gallery.png")) : keep;
    ASSERT_TRUE(writeGallery(path));
    const QImage page(path);
    ASSERT_FALSE(page.isNull());
    EXPECT_GE(page.width(), 1000);
    EXPECT_GE(page.height(), 1000);
    EXPECT_FALSE(writeGallery(QStringLiteral("/proc/no-such-dir/gallery.png")));
}
