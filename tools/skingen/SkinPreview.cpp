#include "tools/skingen/SkinPreview.h"

#include <stdexcept>
#include <string>

#include "platform/sim/PngWriter.h"
#include "tools/skingen/BmpWriter.h"
#include "tools/skingen/SkinPictures.h"
#include "ui/ScreenLayout.h"

namespace skingen {

namespace {

void WritePng(const Canvas& canvas, const std::filesystem::path& file) {
    const platform::ErrorOr<void> written =
        platform::sim::WritePng(canvas.ToXrgb().data(), canvas.Width(), canvas.Height(), file);
    if (!written) {
        throw std::runtime_error(written.ErrorMessage());
    }
}

} // namespace

void WritePreviews(const Skin& skin, Font& font, const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    for (const SkinPicture* picture : skin.All()) {
        WritePng(ReadBitmap(picture->bytes),
                 dir / (std::filesystem::path(picture->name).stem().string() + ".png"));
    }
    // The screen as it looks during an upgrade at 60 % with a failure panel.
    Canvas screen = ReadBitmap(skin.updateBackground.bytes);
    const Canvas bar = ReadBitmap(skin.progressBar.bytes);
    // Multiplies before dividing and truncates, as CCeProgressBar::FilledWidth does: a 333-column
    // bar shows 199.
    screen.Compose(bar.Crop(0, 0, bar.Width() * 60 / 100, bar.Height()), rcProgressBar.left,
                   rcProgressBar.top, MagentaPixels::Copied);
    WritePng(screen, dir / "screen_progress.png");
    // Leaving out magenta lets the background show around the panel's rounded frame.
    screen.Compose(ReadBitmap(skin.messagePanel.bytes), rcMessagePanel.left, rcMessagePanel.top,
                   MagentaPixels::LeftOut);
    // The buttons are copied whole because their corners already carry the panel's pixels.
    screen.Compose(ReadBitmap(skin.okNormal.bytes), rcOkButton.left, rcOkButton.top,
                   MagentaPixels::Copied);
    screen.Compose(ReadBitmap(skin.noPressed.bytes), rcNoButton.left, rcNoButton.top,
                   MagentaPixels::Copied);
    // Baselines a little below each line's top, as the screen's text lands.
    const int title = rcMessageTitle.top + 22, body = rcMessageBody.top + 22;
    font.Draw(screen, "Error", kMessageFontHeight, rcMessageTitle.left, title, kTextWhite);
    font.Draw(screen, "업그레이드에 실패했습니다.", kMessageFontHeight, rcMessageBody.left, body,
              kTextWhite);
    font.Draw(screen, "다시 시도하시겠습니까?", kMessageFontHeight, rcMessageBody.left, body + 28,
              kTextWhite);
    WritePng(screen, dir / "screen_panel.png");
}

} // namespace skingen
