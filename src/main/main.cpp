#include <QApplication>
#include <QLabel>
#include <QMainWindow>

#include <csignal>

int main(int argc, char **argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Corvane"));
    QApplication::setApplicationName(QStringLiteral("Plindor"));

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Plindor"));
    auto *label = new QLabel(QStringLiteral("Plindor"), &window);
    label->setAlignment(Qt::AlignCenter);
    window.setCentralWidget(label);
    window.resize(1100, 720);
    window.show();
    return app.exec();
}
