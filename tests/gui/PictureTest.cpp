#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include "PictureChecks.h"
#include "platform/qt/QtDialogHost.h"

using namespace halvix;

#ifdef HALVIX_DEMO

namespace {

constexpr int kDemoLimitMs = 120000;

// The demo connects to its simulated board, programs the sample and saves
// the window's picture after the PASS. That picture is the one the project
// shows, so it is checked here for what an operator sees then.
TEST(DemoPicture, TheDemoPicturesTheWindowAfterAPassAsItLooks) {
  const QString file = QStringLiteral(HALVIX_PICTURE_MADE);
  ASSERT_TRUE(QDir().mkpath(QFileInfo(file).absolutePath()));
  QFile::remove(file);
  QProcess demo;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  // Under ThreadSanitizer the demo's hand-overs through Qt's own locks, which
  // the sanitizer cannot see in an uninstrumented Qt, read as races and end
  // it before the picture. The window's threads are checked in this process
  // (the flow tests); the demo here only draws.
  if (environment.contains(QStringLiteral("TSAN_OPTIONS")))
    environment.insert(
        QStringLiteral("TSAN_OPTIONS"),
        environment.value(QStringLiteral("TSAN_OPTIONS")) + QStringLiteral(" report_bugs=0"));
  demo.setProcessEnvironment(environment);
  demo.start(QStringLiteral(HALVIX_DEMO), {QStringLiteral("--screenshot"), file});
  ASSERT_TRUE(demo.waitForFinished(kDemoLimitMs));
  const QString errors = QString::fromLocal8Bit(demo.readAllStandardError());
  ASSERT_EQ(demo.exitCode(), 0) << errors.toStdString();
  // The beep after the PASS says nothing on a machine that cannot sound it.
  for (const QString& line : errors.split(QLatin1Char('\n')))
    EXPECT_FALSE(line.startsWith(QLatin1String("ALSA lib"))) << line.toStdString();

  const QImage picture(file);
  ASSERT_FALSE(picture.isNull());
  QtDialogHost host;
  ExpectPictureAfterPass(picture.convertToFormat(QImage::Format_RGB32), host.Window());
}

// The picture kept with the documents is the demo's, made by the code as it
// is; an old one (a green "Disconnected", say) fails here.
TEST(DemoPicture, TheKeptPictureShowsTheWindowAsItLooks) {
  const QImage picture(QStringLiteral(HALVIX_PICTURE_KEPT));
  ASSERT_FALSE(picture.isNull());
  QtDialogHost host;
  if (picture.size() != host.Window().size())
    GTEST_SKIP() << "the kept picture was drawn with other fonts than this machine has";
  ExpectPictureAfterPass(picture.convertToFormat(QImage::Format_RGB32), host.Window());
}

}  // namespace

#endif
