// The widgets of bench/faces/faces.zel made in plain Qt: a window of `count` widgets (mixed:
// ten kinds in turn, twenty a row; base: plain widgets of 8x8 filled with a colour, a hundred
// a row) and a magenta square at its bottom right. Shows the window, runs the event loop until
// the screen shows the square, prints "painted" and ends, as the Zel script does.
//   zel_faces_qt mixed|base [count]
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSlider>
#include <QWidget>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// A widget filled with its colour, as a base face with a colour paints itself.
class Filled : public QWidget {
public:
    Filled(QWidget* parent, QColor c) : QWidget(parent), color_(c) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), color_);
    }

private:
    QColor color_;
};

QWidget* mixed_widget(int i, QWidget* parent) {
    switch (i % 10) {
    case 0: return new QPushButton("Button", parent);
    case 1: return new QLineEdit("field", parent);
    case 2: return new QLabel("text", parent);
    case 3: return new QCheckBox("check", parent);
    case 4: return new QRadioButton("radio", parent);
    case 5: {
        auto* c = new QComboBox(parent);
        c->addItems({"one", "two", "three"});
        c->setCurrentIndex(-1);
        return c;
    }
    case 6: return new QSlider(Qt::Horizontal, parent);
    case 7: {
        auto* p = new QProgressBar(parent);
        p->setTextVisible(false);
        p->setValue(50);
        return p;
    }
    case 8: {
        auto* l = new QListWidget(parent);
        l->addItems({"a", "b", "c"});
        return l;
    }
    default: return new Filled(parent, QColor(200, 220, 240));
    }
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const bool base = argc > 1 && std::strcmp(argv[1], "base") == 0;
    const int count = argc > 2 && argv[2][0] ? std::stoi(argv[2]) : base ? 5000 : 200;

    QWidget window;
    window.setWindowTitle("faces");
    window.setFixedSize(1260, 780);
    window.move(10, 10);
    window.setAutoFillBackground(true);
    for (int i = 0; i < count; i++) {
        if (base) {
            const int n = i + 1;
            auto* w = new Filled(&window, QColor(n % 256, (n / 100) % 256, 128));
            w->setGeometry(10 + (i % 100) * 12, 10 + (i / 100) * 12, 8, 8);
        } else {
            QWidget* w = mixed_widget(i, &window);
            w->setGeometry(10 + (i % 20) * 56, 10 + (i / 20) * 26, 52, 22);
        }
    }
    auto* marker = new Filled(&window, QColor(255, 0, 255));
    marker->setGeometry(1230, 750, 20, 20);
    window.show();

    const QPoint spot = marker->mapToGlobal(QPoint(10, 10));
    for (;;) {
        app.processEvents();
        const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        if (screen.valid(spot)) {
            const QColor c = screen.pixelColor(spot);
            if (c.red() > 240 && c.green() < 16 && c.blue() > 240) break;
        }
    }
    std::puts("painted");
    std::fflush(stdout);
    return 0;
}
