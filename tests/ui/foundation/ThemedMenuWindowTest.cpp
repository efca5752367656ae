/*
 * Opens a Patina-themed popup menu over a real desktop window, saves a picture of it and checks
 * that something was drawn, then dismisses the menu and waits for its callback. Without a display
 * the test is skipped.
 */
#include "FoundationTestSupport.h"
#include "support/EditorFixture.h"
#include "ui/foundation/ValueHelpers.h"

#include "TestSupport.h"


using namespace kestal::test;

// Opens a themed menu in a real window (under a virtual display) and writes its picture.
TEST (ThemedMenuWindow, OpenMenuScreenshot)
{
    // The variable is checked first, so JUCE's desktop is not queried when there is no display to
    // connect to.
    if (std::getenv ("DISPLAY") == nullptr || juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "no display";
    installQuietXErrorHandler();

    ThemedLook look (themePatina);

    juce::Component window;
    window.setBounds (50, 50, 400, 300);
    window.addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
    window.setVisible (true);
    currentEditor = &window;

    juce::PopupMenu menu;
    menu.addSectionHeader ("QUALITY");
    juce::PopupMenu::Item item;
    addBulletMenuItem (item, 1, "Standard", true, true, true);
    // addItem takes the item by value, so the same object can be filled again for the next entry.
    menu.addItem (item);
    addBulletMenuItem (item, 2, "Smooth", true, false, false);
    menu.addItem (item);
    menu.addItem (3, "NORM|MAX\t(render)", true, false);
    addDoubleRule (menu, 9001);
    menu.addItem (4, "Disabled item", false, false);
    addBottomPad (menu);

    // Starts at -1 because JUCE reports 0 for a menu dismissed without a choice, and the wait
    // below looks for that 0.
    int result = -1;
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetScreenArea ({ 80, 80, 1, 1 }).withStandardItemHeight (18),
                        [&result] (int r) { result = r; });

    const auto shot = snapshotOpenMenu (window);
    ASSERT_TRUE (shot.isValid());
    writeSnapshot (shot, "menu_open_patina");
    // The reference colour is a pixel near the left edge at half height.
    EXPECT_GT (countPixelsNot (shot, shot.getPixelAt (2, shot.getHeight() / 2)), 200);

    juce::PopupMenu::dismissAllActiveMenus();
    pumpMessagesUntil ([&result] { return result == 0; }, 2000);
    currentEditor = nullptr;
    window.removeFromDesktop();
}
