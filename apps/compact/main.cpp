// LumacueRGB and Lumacue6, the compact programs: one source, built once for each (LUMACUE_RGB).
#include <QApplication>

#include <memory>

#include "apps/common/ProgramOptions.h"
#include "apps/common/ProgramParts.h"
#include "apps/compact/MainForm.h"
#include "platform/qt/QtApplication.h"
#include "ui/ArtNetOptions.h"

#if LUMACUE_RGB
static constexpr compact::TVariant Variant = compact::TVariant::RGB;
static constexpr const char* Program = "LumacueRGB";
static constexpr const char* Description = "LumacueRGB: two RGB lamps and the shows of one light controller.";
#else
static constexpr compact::TVariant Variant = compact::TVariant::Six;
static constexpr const char* Program = "Lumacue6";
static constexpr const char* Description = "Lumacue6: six channels and the shows of one light controller.";
#endif

int main(int argc, char** argv) {
    const programs::TProgramInfo info{Program, Description};
    if (auto rc = programs::AnswerHelp(argc, argv, info)) return *rc;
    // Errors that leave a window handler, a timer or a posted callback are shown, and the program
    // carries on.
    platform::qt::TQtApplication app(argc, argv);
    const programs::TParsedOptions parsed = programs::ParseProgramOptions(QApplication::arguments(), info);
    if (parsed.ExitCode) return *parsed.ExitCode;

    programs::TProgramParts parts(Program);
    if (!parts.Start()) return 1;
    return parts.Run(parsed.Options, [] {
        auto form = std::make_unique<compact::TForm1>(Variant);
        new ui::TFormArtNetOptions(
            form.get()); // owned by the main window, kept hidden; the menu opens a fresh one
        ui::TFormSearchDevs* devices = form->SearchDevs();
        return programs::TMainWindow{std::move(form), devices};
    });
}
