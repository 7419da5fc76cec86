// Draws every picture of the application with QPainter, at 1x and 2x, in one look: black and
// graphite surfaces with a soft gloss, white glyphs, amber as the one accent colour. The
// application icon is drawn here too, once for each size of the desktop's icon theme.
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QTextStream>
#include <QtMath>

#include <functional>

namespace {

// Paints the interface pictures and the application icon in code and saves them as PNG files. main
// prepares Qt and the output folder, then hands a name, a size in points and a draw function to
// picture(), which runs that function on a fresh painter at each scale; appIcons() does the same
// for the icon at its fixed pixel sizes. The draw functions build paths and pass many of them to
// glossy() for surfaces and glyph() for symbols, and some rely on the pen and brush that glossy()
// leaves set. A failed save is counted and the run goes on; the count decides the exit code.
const QColor kAmber(0xf0, 0x8a, 0x24);
const QColor kAmberLight(0xff, 0xc8, 0x7a);
const QColor kGraphiteTop(0x4a, 0x4b, 0x50);
const QColor kGraphiteBottom(0x16, 0x17, 0x1a);
const QColor kEdge(0x08, 0x08, 0x09);

// Folder picture() writes into. main must set it before the first picture; appIcons() takes its
// folder as an argument instead.
QString gOut;
// Files that could not be saved, raised by picture() and appIcons() and read once at the end of
// main.
int gFailures = 0;

using Draw = std::function<void(QPainter&, QSizeF)>;

// Writes name.png and name@2x.png, drawing in points at both scales.
void picture(const QString& name, int w, int h, const Draw& draw)
{
    for (int scale : {1, 2}) {
        // The image grows with the scale while the draw function still sees points: a 52 by 30
        // picture becomes 52x30 and then 104x60 pixels.
        QImage img(w * scale, h * scale, QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds uninitialised memory, so without this the parts no shape covers would
        // show garbage.
        img.fill(Qt::transparent);
        {
            // The inner block ends the painter before the image is saved.
            QPainter p(&img);
            p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform | QPainter::TextAntialiasing);
            p.scale(scale, scale);
            draw(p, QSizeF(w, h));
        }
        const QString file = gOut + "/" + name + (scale == 2 ? "@2x.png" : ".png");
        if (!img.save(file)) {
            QTextStream(stderr) << "could not write " << file << "\n";
            ++gFailures;
        }
    }
}

QFont boldFont(qreal px)
{
    QFont f(QStringLiteral("DejaVu Sans"));
    // Qt refuses a pixel size of zero or less, hence the floor of 1. The size is rounded: 12.24
    // becomes 12.
    f.setPixelSize(qMax(1, qRound(px)));
    f.setBold(true);
    return f;
}

QPainterPath rounded(const QRectF& r, qreal radius)
{
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    return path;
}

// A glossy surface: a vertical gradient, a lighter upper half, a fine light rim on top and a
// dark outline.
void glossy(QPainter& p, const QPainterPath& shape, QColor top, QColor bottom, qreal glossAlpha = 0.16)
{
    // The gradients run over the bounding box, so shapes that are not rectangles, such as the
    // ribbon and the round buttons, are shaded from their highest to their lowest point.
    const QRectF b = shape.boundingRect();
    QLinearGradient g(b.topLeft(), b.bottomLeft());
    g.setColorAt(0, top);
    g.setColorAt(1, bottom);
    p.fillPath(shape, g);
    QPainterPath upper;
    upper.addRect(QRectF(b.left(), b.top(), b.width(), b.height() * 0.5));
    QLinearGradient gl(b.topLeft(), QPointF(b.left(), b.top() + b.height() * 0.5));
    // With the default 0.16 the gloss starts at alpha 40 and has faded to 14 at half height. There
    // it stops at once, which leaves the visible edge of a reflection across the middle.
    gl.setColorAt(0, QColor(255, 255, 255, int(255 * glossAlpha)));
    gl.setColorAt(1, QColor(255, 255, 255, int(255 * glossAlpha * 0.35)));
    p.fillPath(shape.intersected(upper), gl);
    p.save();
    // The clip keeps the straight rim line inside shapes that are narrower at the top than their
    // box, such as a circle. restore() then drops it, because half of the outline's width lies
    // outside the path and would be cut off.
    p.setClipPath(shape);
    p.setPen(QPen(QColor(255, 255, 255, 70), 1));
    p.drawLine(QPointF(b.left() + 3, b.top() + 1), QPointF(b.right() - 3, b.top() + 1));
    p.restore();
    p.setPen(QPen(kEdge, 1));
    // This state stays on the painter after the return. roundButton() and drawInfo() count on the
    // empty brush when they stroke a ring next.
    p.setBrush(Qt::NoBrush);
    p.drawPath(shape);
}

// A glyph with a faint dark shadow under it, as white glyphs on glossy buttons have.
void glyph(QPainter& p, const QPainterPath& shape, QColor colour = Qt::white)
{
    // The shadow is the same shape one point lower. It has to come first, so that the glyph covers
    // it except along its lower edges.
    p.fillPath(shape.translated(0, 1), QColor(0, 0, 0, 150));
    p.fillPath(shape, colour);
}

void roundButton(QPainter& p, QSizeF s)
{
    // The inset of one point leaves room for the outer half of the outline, which would otherwise
    // be cut at the image's edge.
    const QRectF r(1, 1, s.width() - 2, s.height() - 2);
    QPainterPath ring;
    ring.addEllipse(r);
    glossy(p, ring, QColor(0x5a, 0x5b, 0x61), QColor(0x1a, 0x1b, 0x1e), 0.18);
    QPainterPath inner;
    inner.addEllipse(r.adjusted(3, 3, -3, -3));
    p.setPen(QPen(QColor(0, 0, 0, 120), 1));
    // Strokes without filling because glossy() left no brush set; a brush here would cover the
    // gloss.
    p.drawPath(inner);
}

void drawPause(QPainter& p, QSizeF s)
{
    roundButton(p, s);
    // On a 44-point button a bar is 4.84 wide and 15.84 high. The bars run from 0.55 to 1.55
    // widths on either side of the centre, so the gap between them is 1.1 widths, about 5.3
    // points.
    const qreal cx = s.width() / 2, cy = s.height() / 2, h = s.height() * 0.36, w = s.width() * 0.11;
    QPainterPath bars;
    bars.addRoundedRect(QRectF(cx - w * 1.55, cy - h / 2, w, h), 1.5, 1.5);
    bars.addRoundedRect(QRectF(cx + w * 0.55, cy - h / 2, w, h), 1.5, 1.5);
    glyph(p, bars);
}

void drawPlay(QPainter& p, QSizeF s)
{
    roundButton(p, s);
    // The triangle's centre of mass lies about 0.11 of its height left of cx, 1.9 points on a
    // 44-point button. The shift of 4% of the width, 1.76 points, nearly cancels that, so the
    // symbol looks centred.
    const qreal cx = s.width() / 2 + s.width() * 0.04, cy = s.height() / 2, h = s.height() * 0.38;
    QPainterPath tri;
    tri.moveTo(cx - h * 0.42, cy - h / 2);
    tri.lineTo(cx + h * 0.5, cy);
    tri.lineTo(cx - h * 0.42, cy + h / 2);
    tri.closeSubpath();
    glyph(p, tri);
}

void drawSkip(QPainter& p, QSizeF s)
{
    roundButton(p, s);
    const qreal cx = s.width() / 2, cy = s.height() / 2, h = s.height() * 0.32;
    QPainterPath g;
    // Each triangle is 0.62h wide, from -0.2h to 0.42h, and the first is moved left by that same
    // 0.62h, so its tip touches the base of the second. Changing one of these numbers opens a gap
    // or an overlap.
    for (qreal off : {-h * 0.62, 0.0}) {
        g.moveTo(cx + off - h * 0.2, cy - h / 2);
        g.lineTo(cx + off + h * 0.42, cy);
        g.lineTo(cx + off - h * 0.2, cy + h / 2);
        g.closeSubpath();
    }
    // The bar starts at 0.44h, just clear of the second tip at 0.42h.
    g.addRoundedRect(QRectF(cx + h * 0.44, cy - h / 2, h * 0.16, h), 1, 1);
    glyph(p, g);
}

void drawLeftArrow(QPainter& p, QSizeF s)
{
    // The back button: a pill whose left end is a point.
    const qreal w = s.width(), h = s.height(), r = 5;
    QPainterPath shape;
    shape.moveTo(1, h / 2);
    shape.lineTo(12, 1.5);
    shape.lineTo(w - 1 - r, 1.5);
    // The corner itself is the control point of the curve, which rounds it over r points on both
    // sides.
    shape.quadTo(w - 1, 1.5, w - 1, 1.5 + r);
    shape.lineTo(w - 1, h - 1.5 - r);
    shape.quadTo(w - 1, h - 1.5, w - 1 - r, h - 1.5);
    shape.lineTo(12, h - 1.5);
    shape.closeSubpath();
    glossy(p, shape, QColor(0x52, 0x53, 0x58), QColor(0x14, 0x15, 0x17), 0.2);
    QPainterPath arrow;
    // The arrow sits three points right of the middle to make up for the pointed left end. At a
    // width of 52 it spans x 20 to 38.
    const qreal cx = w / 2 + 3, cy = h / 2;
    arrow.moveTo(cx - 9, cy);
    arrow.lineTo(cx - 1, cy - 7);
    arrow.lineTo(cx - 1, cy - 3);
    arrow.lineTo(cx + 9, cy - 3);
    arrow.lineTo(cx + 9, cy + 3);
    arrow.lineTo(cx - 1, cy + 3);
    arrow.lineTo(cx - 1, cy + 7);
    arrow.closeSubpath();
    glyph(p, arrow);
}

void drawGradient(QPainter& p, QSizeF s)
{
    // Behind the song title and artist: graphite fading to black, a fine highlight on top and
    // an amber hairline at the bottom.
    QLinearGradient g(0, 0, 0, s.height());
    g.setColorAt(0, QColor(0x3c, 0x3d, 0x42));
    g.setColorAt(0.5, QColor(0x1d, 0x1e, 0x21));
    // Two stops this close make a step instead of a fade: on a 52-point height the colour drops
    // between 26 and 26.52, which reads as the edge of a reflection.
    g.setColorAt(0.51, QColor(0x10, 0x10, 0x12));
    g.setColorAt(1, QColor(0x02, 0x02, 0x03));
    p.fillRect(QRectF(QPointF(0, 0), s), g);
    p.fillRect(QRectF(0, 0, s.width(), 1), QColor(255, 255, 255, 60));
    QLinearGradient line(0, 0, s.width(), 0);
    // The hairline is clear at both ends and solid amber in the middle; a quarter of the way along
    // it is half opaque.
    line.setColorAt(0, QColor(kAmber.red(), kAmber.green(), kAmber.blue(), 0));
    line.setColorAt(0.5, kAmber);
    line.setColorAt(1, QColor(kAmber.red(), kAmber.green(), kAmber.blue(), 0));
    p.fillRect(QRectF(0, s.height() - 1, s.width(), 1), line);
}

void drawDefaultArt(QPainter& p, QSizeF s)
{
    const QRectF all(QPointF(0, 0), s);
    // The glow is centred up and left of the middle. For 250 points it sits at (95, 85) with a
    // radius of 225, which just about reaches the far corner, 226 away, so the background darkens
    // all the way there.
    QRadialGradient bg(all.center() - QPointF(30, 40), s.width() * 0.9);
    bg.setColorAt(0, QColor(0x3a, 0x3b, 0x41));
    bg.setColorAt(1, QColor(0x0b, 0x0b, 0x0d));
    p.fillRect(all, bg);
    // A record: grooves, a light sweep across them, an amber label.
    const QPointF c = all.center();
    const qreal R = s.width() * 0.38;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x05, 0x05, 0x06));
    p.drawEllipse(c, R, R);
    // With R at 95 this draws 16 rings, from radius 91 down to 43, ending outside the label's
    // 34.2. The sine varies their alpha between 8 and 28, so that neighbouring grooves catch the
    // light differently; r = 91 gives 19.
    for (qreal r = R - 4; r > R * 0.42; r -= 3.2) {
        p.setPen(QPen(QColor(255, 255, 255, 18 + int(10 * qSin(r))), 0.8));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(c, r, r);
    }
    // The two bright stops, at 0.08 and 0.58, are half a turn apart, so the light falls on
    // opposite sides of the record. Alpha is 0 at both 0 and 1, which hides the seam where the
    // gradient closes.
    QConicalGradient sweep(c, 35);
    sweep.setColorAt(0, QColor(255, 255, 255, 0));
    sweep.setColorAt(0.08, QColor(255, 255, 255, 48));
    sweep.setColorAt(0.16, QColor(255, 255, 255, 0));
    sweep.setColorAt(0.5, QColor(255, 255, 255, 0));
    sweep.setColorAt(0.58, QColor(255, 255, 255, 38));
    sweep.setColorAt(0.66, QColor(255, 255, 255, 0));
    sweep.setColorAt(1, QColor(255, 255, 255, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(sweep);
    // Painted over the grooves to light them, and two points short of the rim so that the edge
    // stays black. The label comes afterwards and covers the middle.
    p.drawEllipse(c, R - 2, R - 2);
    QRadialGradient label(c - QPointF(6, 8), R * 0.42);
    label.setColorAt(0, kAmberLight);
    label.setColorAt(1, kAmber.darker(130));
    p.setBrush(label);
    p.drawEllipse(c, R * 0.36, R * 0.36);
    p.setBrush(QColor(0x0b, 0x0b, 0x0d));
    p.drawEllipse(c, R * 0.05, R * 0.05);
    // A note on the label.
    QPainterPath note;
    const QPointF n = c + QPointF(-4, 7);
    note.addEllipse(QRectF(n.x() - 7, n.y() - 4.5, 10, 8));
    note.addRect(QRectF(n.x() + 1.5, n.y() - 22, 2.2, 22));
    // The flag starts at the stem's upper right corner: the stem begins at 1.5 and is 2.2 wide,
    // hence 3.7. It comes back to the stem six points lower and closes along it.
    note.moveTo(n.x() + 3.7, n.y() - 22);
    note.cubicTo(n.x() + 10, n.y() - 18, n.x() + 13, n.y() - 14, n.x() + 9, n.y() - 8);
    note.cubicTo(n.x() + 10, n.y() - 13, n.x() + 7, n.y() - 15, n.x() + 3.7, n.y() - 16);
    note.closeSubpath();
    p.fillPath(note, QColor(0x1a, 0x10, 0x06, 230));
    p.setPen(QPen(QColor(255, 255, 255, 40), 1));
    p.setBrush(Qt::NoBrush);
    // Half a point in, a one-point line covers exactly the outermost point of the picture instead
    // of losing half its width.
    p.drawRect(all.adjusted(0.5, 0.5, -0.5, -0.5));
}

void drawPlaylist(QPainter& p, QSizeF s)
{
    // The toggle's front face: a list on a graphite tile.
    const QRectF r(1, 1, s.width() - 2, s.height() - 2);
    glossy(p, rounded(r, 5), QColor(0x5c, 0x5d, 0x63), QColor(0x1b, 0x1c, 0x1f), 0.22);
    QPainterPath lines;
    for (int i = 0; i < 3; ++i) {
        // The rows fall at 8.5, 15 and 21.5, so the middle one is centred on the 30-point tile.
        // These are fixed positions and do not follow the size passed in.
        const qreal y = 8.5 + i * 6.5;
        lines.addEllipse(QRectF(7, y - 1.6, 3.2, 3.2));
        lines.addRoundedRect(QRectF(12.5, y - 1.2, 11, 2.4), 1.2, 1.2);
    }
    glyph(p, lines);
    // Paints the first bullet again in amber. Its 6.9 is the loop's first y, 8.5, less the radius
    // of 1.6, so it must change along with the loop.
    p.fillPath([] { QPainterPath d; d.addEllipse(QRectF(7, 6.9, 3.2, 3.2)); return d; }(), kAmber);
}

void drawCellBackground(QPainter& p, QSizeF s)
{
    QLinearGradient g(0, 0, 0, s.height());
    g.setColorAt(0, QColor(0x26, 0x27, 0x2b));
    g.setColorAt(1, QColor(0x0c, 0x0c, 0x0e));
    p.fillRect(QRectF(QPointF(0, 0), s), g);
    p.fillRect(QRectF(0, 0, s.width(), 1), QColor(255, 255, 255, 34));
    p.fillRect(QRectF(0, s.height() - 1, s.width(), 1), QColor(0, 0, 0));
    // Column rules between position, song and artist.
    for (qreal x : {43.0, 210.0}) {
        // A dark line with a light one directly to its right looks like a groove cut into the
        // surface. On a 42-point cell the rules are 24 long, nine points short of either edge.
        p.fillRect(QRectF(x, 9, 1, s.height() - 18), QColor(0, 0, 0, 160));
        p.fillRect(QRectF(x + 1, 9, 1, s.height() - 18), QColor(255, 255, 255, 22));
    }
}

void drawExplicit(QPainter& p, QSizeF s)
{
    const QRectF r(0.5, 0.5, s.width() - 1, s.height() - 1);
    glossy(p, rounded(r, 3), QColor(0x9a, 0x9b, 0xa2), QColor(0x55, 0x56, 0x5c), 0.25);
    QPainterPath e;
    // The letter is placed at the origin first and then moved by its outline's box. Centring the
    // box keeps it in the middle whatever the font's ascent and side bearings are.
    e.addText(0, 0, boldFont(s.height() * 0.72), QStringLiteral("E"));
    const QRectF b = e.boundingRect();
    glyph(p, e.translated(r.center() - b.center()));
}

void drawBuy(QPainter& p, QSizeF s)
{
    const QRectF r(1, 1, s.width() - 2, s.height() - 2);
    // A radius of half the height turns the rectangle into a pill: 28 points high gives 14.
    glossy(p, rounded(r, r.height() / 2), kAmberLight, kAmber.darker(125), 0.28);
    QPainterPath t;
    t.addText(0, 0, boldFont(13), QStringLiteral("BUY"));
    glyph(p, t.translated(r.center() - t.boundingRect().center()));
}

void drawInfo(QPainter& p, QSizeF s)
{
    const QRectF r(1, 1, s.width() - 2, s.height() - 2);
    QPainterPath c;
    c.addEllipse(r);
    glossy(p, c, QColor(0x66, 0x67, 0x6e), QColor(0x22, 0x23, 0x27), 0.22);
    p.setPen(QPen(QColor(255, 255, 255, 200), 1.4));
    // glossy() left no brush, so this is a ring and the gloss under it stays visible.
    p.drawEllipse(r.adjusted(2, 2, -2, -2));
    QPainterPath i;
    const qreal cx = s.width() / 2;
    // At 22 points the dot ends at 8.48 and the stem starts at 9.24. The dot has a fixed size
    // while the positions scale, so a much smaller picture would make them touch.
    i.addEllipse(QRectF(cx - 1.6, s.height() * 0.24, 3.2, 3.2));
    i.addRoundedRect(QRectF(cx - 1.5, s.height() * 0.42, 3, s.height() * 0.34), 1, 1);
    glyph(p, i);
}

void drawRankBadge(QPainter& p, QSizeF s)
{
    // Behind the chart rank: a dark ribbon with an amber edge and notched right end.
    const qreal w = s.width(), h = s.height();
    QPainterPath shape;
    shape.moveTo(4, 1.5);
    shape.lineTo(w - 1, 1.5);
    // The notch: the right edge runs in to w - 8 at half height and out again.
    shape.lineTo(w - 8, h / 2);
    shape.lineTo(w - 1, h - 1.5);
    shape.lineTo(4, h - 1.5);
    shape.quadTo(1, h - 1.5, 1, h - 4.5);
    shape.lineTo(1, 4.5);
    // Ends exactly where the path began, so the outline is complete without closing it.
    shape.quadTo(1, 1.5, 4, 1.5);
    glossy(p, shape, QColor(0x3c, 0x3d, 0x42), QColor(0x0e, 0x0e, 0x10), 0.18);
    // The wider amber line goes over the dark one-point outline that glossy() has just drawn and
    // hides it.
    p.setPen(QPen(kAmber, 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawPath(shape);
}

void drawActionPanel(QPainter& p, QSizeF s)
{
    const QRectF r(1, 1, s.width() - 2, s.height() - 2);
    const QPainterPath shape = rounded(r, 10);
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, QColor(0x38, 0x39, 0x3e, 255));
    g.setColorAt(1, QColor(0x0d, 0x0d, 0x0f, 255));
    p.fillPath(shape, g);
    QPainterPath upper;
    // The gloss is a fixed band of 34 points, not the upper half that glossy() would shade; on
    // this 168-point panel that would be 84.
    upper.addRect(QRectF(r.left(), r.top(), r.width(), 34));
    QLinearGradient gl(r.topLeft(), QPointF(r.left(), r.top() + 34));
    gl.setColorAt(0, QColor(255, 255, 255, 40));
    gl.setColorAt(1, QColor(255, 255, 255, 8));
    p.fillPath(shape.intersected(upper), gl);
    p.setPen(QPen(QColor(0x9a, 0x9c, 0xa4, 200), 1.2));
    // The painter is fresh from picture() and has no brush yet, so this strokes the border without
    // filling over the gradient.
    p.drawPath(shape);
    // The amber rule has a fixed y of 58 and stops 14 points short of the panel's sides.
    p.fillRect(QRectF(r.left() + 14, 58, r.width() - 28, 1), QColor(kAmber.red(), kAmber.green(), kAmber.blue(), 170));
}

void drawPanelButton(QPainter& p, QSizeF s, bool accent)
{
    const QRectF r(1, 1, s.width() - 2, s.height() - 2);
    // Amber for the accent button, graphite for the plain one. darker(125) divides the brightness
    // by 1.25, which takes amber's 240 to 192 at the lower edge.
    if (accent)
        glossy(p, rounded(r, 8), kAmberLight, kAmber.darker(125), 0.26);
    else
        glossy(p, rounded(r, 8), QColor(0x5e, 0x5f, 0x66), QColor(0x1e, 0x1f, 0x23), 0.2);
}

void drawNavbarBlack(QPainter& p, QSizeF s)
{
    QLinearGradient g(0, 0, 0, s.height());
    g.setColorAt(0, QColor(0x4c, 0x4d, 0x52));
    g.setColorAt(0.5, QColor(0x24, 0x25, 0x28));
    // The same abrupt step as in drawGradient(), here just below the middle of the bar.
    g.setColorAt(0.51, QColor(0x10, 0x10, 0x12));
    g.setColorAt(1, QColor(0x05, 0x05, 0x06));
    p.fillRect(QRectF(QPointF(0, 0), s), g);
    p.fillRect(QRectF(0, 0, s.width(), 1), QColor(255, 255, 255, 70));
    p.fillRect(QRectF(0, s.height() - 1, s.width(), 1), QColor(0, 0, 0));
}

void drawPanelBackground(QPainter& p, QSizeF s, qreal radius, int alpha)
{
    const QRectF r(0.5, 0.5, s.width() - 1, s.height() - 1);
    const QPainterPath shape = rounded(r, radius);
    // Black at partial opacity lets what lies behind show through: alpha 170 is about two thirds,
    // 190 about three quarters. A radius of 0 gives square corners.
    p.fillPath(shape, QColor(0, 0, 0, alpha));
    p.setPen(QPen(QColor(255, 255, 255, 36), 1));
    p.drawPath(shape);
}

// The application icon: a record with an amber label on a graphite tile, with three rising
// chart bars in front. Drawn on a 256-unit canvas at every size; grooves and the gloss rim are
// left out where they would only blur into noise.
void drawAppIcon(QPainter& p, int px)
{
    // From here on coordinates are in 256ths of the icon: at 32 pixels one unit is an eighth of a
    // pixel.
    const qreal unit = px / 256.0;
    p.scale(unit, unit);
    const bool detailed = px >= 48;
    // Small icons fill more of their square, or they read as a speck beside other programs'.
    const qreal inset = px <= 24 ? 4 : 16;
    // The tile is 248 units wide at 16 and 24 pixels and 224 at the larger sizes. The measures
    // below are mostly fractions of it, so the drawing grows with it.
    const QRectF tile(inset, inset, 256 - 2 * inset, 256 - 2 * inset);
    const QPainterPath tileShape = rounded(tile, tile.width() * 0.2);
    QLinearGradient bg(tile.topLeft(), tile.bottomLeft());
    bg.setColorAt(0, kGraphiteTop);
    bg.setColorAt(1, kGraphiteBottom);
    p.fillPath(tileShape, bg);
    if (detailed) {
        QPainterPath upper;
        upper.addRect(QRectF(tile.left(), tile.top(), tile.width(), tile.height() * 0.45));
        QLinearGradient gloss(tile.topLeft(), QPointF(tile.left(), tile.top() + tile.height() * 0.45));
        gloss.setColorAt(0, QColor(255, 255, 255, 46));
        gloss.setColorAt(1, QColor(255, 255, 255, 6));
        p.fillPath(tileShape.intersected(upper), gloss);
    }

    // The record sits a little up and left of the tile's centre, which leaves the lower right to
    // the bars. On a 224-unit tile its centre is about (114.6, 119) and its radius 80.6.
    const QPointF c(tile.center().x() - tile.width() * 0.06, tile.center().y() - tile.height() * 0.04);
    const qreal R = tile.width() * 0.36;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x05, 0x05, 0x06));
    p.drawEllipse(c, R, R);
    if (detailed) {
        // Six grooves on a 224-unit tile, seven units apart. At 48 pixels that spacing is only 1.3
        // pixels, so smaller icons could not keep them separate.
        for (qreal r = R - 6; r > R * 0.45; r -= 7) {
            p.setPen(QPen(QColor(255, 255, 255, 26), 1.6));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(c, r, r);
        }
    }
    QRadialGradient label(c - QPointF(R * 0.1, R * 0.12), R * 0.45);
    label.setColorAt(0, kAmberLight);
    label.setColorAt(1, kAmber.darker(125));
    p.setPen(Qt::NoPen);
    p.setBrush(label);
    p.drawEllipse(c, R * 0.36, R * 0.36);
    p.setBrush(QColor(0x05, 0x05, 0x06));
    p.drawEllipse(c, R * 0.07, R * 0.07);

    // The chart: three bars standing on the tile's lower right, the tallest in amber.
    const qreal barW = tile.width() * 0.13, gap = tile.width() * 0.035, base = tile.bottom() - tile.height() * 0.1;
    // The bars are laid out leftwards from this edge.
    const qreal right = tile.right() - tile.width() * 0.09;
    const qreal heights[] = {0.26, 0.38, 0.52};
    for (int i = 0; i < 3; ++i) {
        // The last bar ends at right, and the others step back by a bar and a gap each. On a
        // 224-unit tile they start at about 116.8, 153.8 and 190.7.
        const qreal x = right - (3 - i) * barW - (2 - i) * gap;
        // The bars share the bottom edge, so the top is found by subtracting the height from base.
        const QRectF bar(x, base - tile.height() * heights[i], barW, tile.height() * heights[i]);
        const QPainterPath shape = rounded(bar, barW * 0.22);
        p.fillPath(shape.translated(0, 3), QColor(0, 0, 0, 110));
        p.fillPath(shape, i == 2 ? kAmber : QColor(0xf2, 0xf2, 0xf4));
        p.setPen(QPen(kEdge, 2));
        // The spindle hole left a dark brush set, which would fill over the bar's colour here.
        p.setBrush(Qt::NoBrush);
        p.drawPath(shape);
    }
    // Small icons need the thicker line because the pen shrinks with the canvas: 6 units are 0.75
    // pixel at 32, where 2.5 would be 0.3.
    p.setPen(QPen(kEdge, detailed ? 2.5 : 6));
    p.setBrush(Qt::NoBrush);
    p.drawPath(tileShape);
}

// Writes DIR/NxN/apps/zephrola.png for the icon theme's usual sizes.
void appIcons(const QString& dir)
{
    for (int px : {16, 24, 32, 48, 64, 128, 256}) {
        QImage img(px, px, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        {
            QPainter p(&img);
            p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
            drawAppIcon(p, px);
        }
        // %2 stands twice and arg() replaces both, so 48 gives DIR/48x48/apps.
        const QString sub = QStringLiteral("%1/%2x%2/apps").arg(dir).arg(px);
        // The result is not looked at; if the folder cannot be made, the save below fails and is
        // counted.
        QDir().mkpath(sub);
        const QString file = sub + QStringLiteral("/zephrola.png");
        if (!img.save(file)) {
            QTextStream(stderr) << "could not write " << file << "\n";
            ++gFailures;
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    // QGuiApplication picks its platform when constructed, so this has to come first. Offscreen
    // needs no display, which lets the program run in a plain build; a platform already set by the
    // caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Must exist before drawExplicit() and drawBuy() use fonts.
    QGuiApplication app(argc, argv);
    // The first argument names the picture folder; without it the current folder is used.
    gOut = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QDir().mkpath(gOut);
    // The icon theme tree goes beside the pictures unless named: it is installed, not compiled in.
    const QString iconDir = argc > 2 ? QString::fromLocal8Bit(argv[2]) : gOut + QStringLiteral("/../icons/hicolor");

    // Named by the screens.
    picture("left-arrow", 52, 30, drawLeftArrow);
    // Sizes are in points and belong to their draw functions: several use fixed coordinates, such
    // as the column rules at 43 and 210 in the 320-point cell.
    picture("gradient", 320, 52, drawGradient);
    picture("pause", 44, 44, drawPause);
    picture("play", 44, 44, drawPlay);
    picture("skip", 44, 44, drawSkip);
    picture("default_art_250", 250, 250, drawDefaultArt);
    picture("playlist", 30, 30, drawPlaylist);
    picture("cell-background", 320, 42, drawCellBackground);
    // What the screens need besides.
    picture("explicit", 17, 17, drawExplicit);
    picture("buy", 64, 30, drawBuy);
    picture("info", 22, 22, drawInfo);
    picture("rank-badge", 72, 36, drawRankBadge);
    picture("action-panel", 280, 170, drawActionPanel);
    // The lambda supplies the accent flag, since a Draw takes just the painter and the size.
    picture("action-button", 120, 40, [](QPainter& p, QSizeF s) { drawPanelButton(p, s, false); });
    picture("action-button-accent", 120, 40, [](QPainter& p, QSizeF s) { drawPanelButton(p, s, true); });
    picture("alert-button", 126, 43, [](QPainter& p, QSizeF s) { drawPanelButton(p, s, true); });
    picture("alert-button-cancel", 126, 43, [](QPainter& p, QSizeF s) { drawPanelButton(p, s, false); });
    picture("bar-button", 60, 30, [](QPainter& p, QSizeF s) {
        // Same colours, gloss and corner radius as the back button in drawLeftArrow(), so the two
        // match in a bar.
        glossy(p, rounded(QRectF(1, 1.5, s.width() - 2, s.height() - 3), 5), QColor(0x52, 0x53, 0x58), QColor(0x14, 0x15, 0x17), 0.2);
    });
    picture("navbar-black", 320, 44, drawNavbarBlack);
    picture("status-panel", 320, 36, [](QPainter& p, QSizeF s) { drawPanelBackground(p, s, 0, 170); });
    picture("activity-panel", 96, 96, [](QPainter& p, QSizeF s) { drawPanelBackground(p, s, 12, 190); });
    // cleanPath resolves the ".." in the text of the path: a picture folder of out/images gives
    // out/icons/hicolor.
    appIcons(QDir::cleanPath(iconDir));
    // A single unwritten file makes the exit code 1, so a build step that calls this can stop.
    return gFailures == 0 ? 0 : 1;
}
