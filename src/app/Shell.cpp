#include "app/Shell.h"

#include <utility>

#include "app/GbkLiteral.h"
#include "app/Links.h"
#include "app/MakerServer.h"
#include "harvest/Engines.h"
#include "mining/MainWindow.h"
#include "profiles/ProfileErrorText.h"
#include "text/CodePage.h"
#include "ui/Widgets.h"

namespace sowmere::app {

Shell::Shell(net::PageSource& pages, ui::Dialogs& dialogs, ui::EventPump& pump, FileLocation files,
             std::string makerServer)
    : m_pages(pages),
      m_dialogs(dialogs),
      m_pump(pump),
      m_files(std::move(files)),
      m_makerServer(std::move(makerServer)) {
    m_login = std::make_unique<LoginWindow>(
        LoginWindow::Services{pages, dialogs, pump}, m_files.directory, m_makerServer,
        [this] { openMainWindow(); }, m_files.settingsFallback);
}

Shell::~Shell() {
    // The slots refer to the main window's harvest host.
    for (auto& slot : m_slots) slot.reset();
    m_main.reset();
}

bool Shell::start() { return m_login->open(); }

void Shell::useEngines(profiles::EngineSet engines) { m_engines = std::move(engines); }

bool Shell::anyWindowOpen() {
    if (m_login->window().isOpen()) return true;
    return m_main && (m_main->window().isOpen() || m_main->failureWindow().isOpen());
}

bool Shell::fetchingWindowClosed() {
    if (m_main) return !m_main->window().isOpen();
    return !m_login->window().isOpen();
}

void Shell::openMainWindow() {
    m_login->window().requestClose();
    // One main window for the program: a login pressed again while the first one was still
    // letting events run does not open a second window over the same run-wide state.
    if (m_main) {
        m_main->window().bringToFront();
        return;
    }
    m_main =
        std::make_unique<mining::MainWindow>(m_state, m_dialogs, m_pump, m_files.exportFolder());
    m_slots = harvest::makeEngineSlots(m_engines.engines, m_pages, m_state, m_main->harvestHost());
    std::array<harvest::EngineSlot*, 6> slots{};
    for (std::size_t i = 0; i < slots.size(); ++i) slots[i] = m_slots[i].get();
    m_main->setEngineSlots(slots);
    m_main->setContactLink(gbkText(Links::kContactCaption), [this] { openContactPages(); });
    m_main->open();
    m_announcement = fetchAnnouncement(m_pages, m_pump, m_makerServer);
    m_main->setAnnouncement(maker::displayCut(m_announcement));
    // Shown once: the main window opens once per program. Input typed while the announcement
    // was fetched is handed on first: inside the message box's own loop the toolkit would drop
    // it as input to a window the box blocks.
    if (m_engines.refusal) {
        m_pump.processPendingEvents();
        m_dialogs.message(gbkText(u8"引擎配置文件有误，未被采用，改用内置的引擎配置：\r\n") +
                          text::utf8ToLocal(profiles::refusalInChinese(*m_engines.refusal)));
    }
}

void Shell::openContactPages() {
    m_dialogs.openAddress(Links::kChatPage);
    m_dialogs.openAddress(Links::kFileSharePage);
}

}  // namespace sowmere::app
