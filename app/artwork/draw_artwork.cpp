// Draws the program's artwork: the picture beside the log and the program
// icon, an emblem of a phone receiving a folder. Run once by hand
// (zt_draw_artwork OUTPUT_FOLDER); its output is committed under resources/.
#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

// Dark body, light screen, earpiece and home button.
void DrawPhone(QPainter& p)
{
    const QRectF body(118, 18, 110, 220);
    QLinearGradient bodyShade(body.topLeft(), body.bottomRight());
    bodyShade.setColorAt(0, QColor(0x3a, 0x48, 0x5c));
    bodyShade.setColorAt(1, QColor(0x1f, 0x28, 0x36));
    p.setPen(Qt::NoPen);
    p.setBrush(bodyShade);
    p.drawRoundedRect(body, 20, 20);
    const QRectF screen(128, 44, 90, 160);
    QLinearGradient screenShade(screen.topLeft(), screen.bottomLeft());
    screenShade.setColorAt(0, QColor(0xe3, 0xf4, 0xff));
    screenShade.setColorAt(1, QColor(0xb6, 0xdc, 0xf7));
    p.setBrush(screenShade);
    p.drawRoundedRect(screen, 6, 6);
    p.setBrush(QColor(0x8a, 0x97, 0xa8));
    p.drawRoundedRect(QRectF(158, 29, 30, 6), 3, 3);
    p.drawEllipse(QPointF(173, 221), 8, 8);
}

// Into the screen.
void DrawArrow(QPainter& p)
{
    QPainterPath arrow;
    arrow.moveTo(96, 86);
    arrow.lineTo(150, 86);
    arrow.lineTo(150, 64);
    arrow.lineTo(196, 110);
    arrow.lineTo(150, 156);
    arrow.lineTo(150, 134);
    arrow.lineTo(96, 134);
    arrow.closeSubpath();
    p.setBrush(QColor(0x2e, 0xa0, 0x43));
    p.setPen(QPen(QColor(0x1b, 0x6e, 0x2c), 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(arrow);
}

// In front, lower left: the back with its tab, then the front flap.
void DrawFolder(QPainter& p)
{
    QPainterPath back;
    back.moveTo(14, 132);
    back.lineTo(14, 236);
    back.lineTo(146, 236);
    back.lineTo(146, 142);
    back.lineTo(70, 142);
    back.lineTo(60, 126);
    back.lineTo(22, 126);
    back.closeSubpath();
    p.setPen(QPen(QColor(0xb0, 0x6d, 0x00), 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(QColor(0xe8, 0x9a, 0x12));
    p.drawPath(back);
    QLinearGradient front(QPointF(0, 160), QPointF(0, 236));
    front.setColorAt(0, QColor(0xff, 0xd4, 0x5c));
    front.setColorAt(1, QColor(0xf6, 0xb3, 0x26));
    QPainterPath flap;
    flap.moveTo(14, 236);
    flap.lineTo(146, 236);
    flap.lineTo(156, 160);
    flap.lineTo(26, 160);
    flap.closeSubpath();
    p.setBrush(front);
    p.drawPath(flap);
}

// The emblem on a 256 x 256 canvas; painters scale it to every size.
void DrawEmblem(QPainter& p)
{
    p.setRenderHint(QPainter::Antialiasing);
    DrawPhone(p);
    DrawArrow(p);
    DrawFolder(p);
}

QImage Render(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.scale(size / 256.0, size / 256.0);
    DrawEmblem(p);
    p.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

bool Save(const QImage& image, const QString& path)
{
    QImageWriter writer(path);
    if (writer.write(image)) return true;
    std::fprintf(stderr, "%s: %s\n", qPrintable(path), qPrintable(writer.errorString()));
    return false;
}

// An .ico whose frames are PNG images, as Windows reads them since Vista.
bool SaveIco(const QList<int>& sizes, const QString& path)
{
    QList<QByteArray> frames;
    for (int size : sizes) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        Render(size).save(&buffer, "PNG");
        frames.push_back(png);
    }
    QByteArray ico;
    auto put16 = [&ico](int v) { ico.append(char(v & 0xff)).append(char((v >> 8) & 0xff)); };
    auto put32 = [&](qint64 v) {
        put16(int(v & 0xffff));
        put16(int((v >> 16) & 0xffff));
    };
    put16(0);
    put16(1);  // icon
    put16(int(sizes.size()));
    qint64 offset = 6 + 16 * sizes.size();
    for (qsizetype i = 0; i < sizes.size(); ++i) {
        const int size = sizes[i];
        ico.append(char(size >= 256 ? 0 : size)).append(char(size >= 256 ? 0 : size));
        ico.append(char(0)).append(char(0));  // no palette, reserved
        put16(1);                             // planes
        put16(32);                            // bits per pixel
        put32(frames[i].size());
        put32(offset);
        offset += frames[i].size();
    }
    for (const QByteArray& frame : frames) ico.append(frame);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly) && file.write(ico) == ico.size()) return true;
    std::fprintf(stderr, "%s: %s\n", qPrintable(path), qPrintable(file.errorString()));
    return false;
}

}  // namespace

int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: zt_draw_artwork OUTPUT_FOLDER\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    bool ok = Save(Render(100), out.filePath(u"Image1.png"_s));
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        ok = Save(Render(size), out.filePath(u"icon-%1.png"_s.arg(size))) && ok;
    ok = SaveIco({16, 24, 32, 48, 64, 128, 256}, out.filePath(u"ZorvinkaTransfer.ico"_s)) && ok;
    return ok ? 0 : 1;
}
