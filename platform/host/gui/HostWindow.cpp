// Windows and messages on the host: one message queue per thread, posted and
// sent messages, timers in device time, paint requests, and modal dialogs.
//
// All window and queue state is guarded by one mutex; window procedures are
// always called with it released.
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/Debug.h"
#include "platform/DialogTemplate.h"
#include "platform/Text.h"
#include "platform/Thread.h"
#include "platform/Window.h"
#include "platform/host/HostErrors.h"
#include "platform/host/HostThread.h"
#include "platform/host/gui/Display.h"
#include "platform/host/gui/HostWindowInternal.h"
#include "platform/sim/DeviceClock.h"

namespace platform {

namespace {

struct MessageQueue;

struct SentMessage {
    WindowHandle window = nullptr;
    uint32_t message = 0;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
    intptr_t result = 0;
    bool done = false;
    std::shared_ptr<MessageQueue> sender;
};

struct MessageQueue {
    uint32_t threadId = 0;
    std::condition_variable wake;
    std::deque<Message> posted;
    std::deque<std::shared_ptr<SentMessage>> sent;
    bool quit = false;
    int32_t quitCode = 0;
};

struct Timer {
    uint32_t period = 0;
    uint64_t due = 0;
};

} // namespace

struct Window {
    std::u16string className;
    std::u16string title;
    WindowProc procedure = nullptr;
    intptr_t userData = 0;
    uint32_t style = 0;
    uint32_t exStyle = 0;
    Rect rect{};
    WindowHandle parent = nullptr;
    std::shared_ptr<MessageQueue> queue;
    bool alive = true;
    bool destroying = false;
    bool visible = false;
    bool isDialog = false;
    std::optional<Rect> invalid;
    bool erase = false;
    std::map<uintptr_t, Timer> timers;
    std::unique_ptr<SurfaceBitmap> privateSurface;
};

namespace {

struct Registry {
    std::mutex mutex;
    // Windows are never freed: a handle to a destroyed window stays safe to test.
    std::vector<std::unique_ptr<Window>> windows;
    std::map<std::u16string, WindowClass> classes;
    std::map<uint32_t, std::shared_ptr<MessageQueue>> queues;
};

Registry& GetRegistry() {
    static Registry registry;
    return registry;
}

std::u16string FoldCase(std::u16string_view text) {
    std::u16string folded(text);
    for (auto& c : folded) {
        if (c >= u'a' && c <= u'z') {
            c = static_cast<char16_t>(c - 0x20);
        }
    }
    return folded;
}

// Caller holds the registry lock.
std::shared_ptr<MessageQueue> QueueOfCurrentThreadLocked(Registry& registry) {
    const uint32_t id = GetCurrentThreadId();
    auto& queue = registry.queues[id];
    if (!queue) {
        queue = std::make_shared<MessageQueue>();
        queue->threadId = id;
    }
    return queue;
}

bool AliveLocked(Registry& registry, WindowHandle window) {
    if (window == nullptr) {
        return false;
    }
    for (const auto& w : registry.windows) {
        if (w.get() == window) {
            return w->alive;
        }
    }
    return false;
}

intptr_t CallProcedure(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    WindowProc procedure = nullptr;
    {
        auto& registry = GetRegistry();
        std::lock_guard lock(registry.mutex);
        if (!AliveLocked(registry, window)) {
            return 0;
        }
        procedure = window->procedure;
    }
    return procedure != nullptr ? procedure(window, message, wParam, lParam) : 0;
}

// Handles every message sent to the calling thread. Caller holds `lock`.
void HandleSentMessagesLocked(std::unique_lock<std::mutex>& lock, MessageQueue& queue) {
    while (!queue.sent.empty()) {
        auto sent = queue.sent.front();
        queue.sent.pop_front();
        lock.unlock();
        const intptr_t result =
            CallProcedure(sent->window, sent->message, sent->wParam, sent->lParam);
        lock.lock();
        sent->result = result;
        sent->done = true;
        sent->sender->wake.notify_all();
        sim::NoteActivity();
    }
}

void Union(std::optional<Rect>& target, const Rect& rect) {
    if (!target) {
        target = rect;
        return;
    }
    target->left = std::min(target->left, rect.left);
    target->top = std::min(target->top, rect.top);
    target->right = std::max(target->right, rect.right);
    target->bottom = std::max(target->bottom, rect.bottom);
}

Rect ClientRect(const Window& window) {
    return Rect{0, 0, window.rect.Width(), window.rect.Height()};
}

// Finds a due timer or a window to paint for the queue. Caller holds the lock.
bool TakeGeneratedMessageLocked(Registry& registry, const MessageQueue& queue, Message& out,
                                uint64_t& nextDue) {
    const uint64_t now = GetTickCount();
    nextDue = UINT64_MAX;
    Window* dueWindow = nullptr;
    uintptr_t dueId = 0;
    uint64_t earliest = UINT64_MAX;
    for (const auto& w : registry.windows) {
        if (!w->alive || w->queue.get() != &queue) {
            continue;
        }
        for (auto& [id, timer] : w->timers) {
            if (timer.due < earliest) {
                earliest = timer.due;
                dueWindow = w.get();
                dueId = id;
            }
        }
    }
    if (dueWindow != nullptr && earliest <= now) {
        Timer& timer = dueWindow->timers[dueId];
        timer.due = std::max(timer.due + timer.period, now + 1);
        out = Message{dueWindow, kWmTimer, dueId, 0};
        return true;
    }
    nextDue = earliest;
    for (const auto& w : registry.windows) {
        if (w->alive && w->queue.get() == &queue && w->invalid) {
            out = Message{w.get(), kWmPaint, 0, 0};
            return true;
        }
    }
    return false;
}

WindowHandle MakeWindow(const std::u16string& className, const char16_t* title, uint32_t style,
                        uint32_t exStyle, Rect rect, WindowHandle parent, WindowProc procedure,
                        bool isDialog) {
    auto& registry = GetRegistry();
    std::lock_guard lock(registry.mutex);
    auto window = std::make_unique<Window>();
    window->className = className;
    window->title = title != nullptr ? std::u16string(title) : std::u16string();
    window->procedure = procedure;
    window->style = style;
    window->exStyle = exStyle;
    window->rect = rect;
    window->parent = parent;
    window->queue = QueueOfCurrentThreadLocked(registry);
    window->visible = (style & kWsVisible) != 0;
    window->isDialog = isDialog;
    if (window->visible) {
        window->invalid = ClientRect(*window);
        window->erase = true;
    } else {
        window->privateSurface =
            std::make_unique<SurfaceBitmap>(std::max(1, rect.Width()), std::max(1, rect.Height()));
    }
    registry.windows.push_back(std::move(window));
    return registry.windows.back().get();
}

} // namespace

bool RegisterWindowClass(const WindowClass& windowClass) {
    if (windowClass.className == nullptr || windowClass.procedure == nullptr) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    auto& registry = GetRegistry();
    std::lock_guard lock(registry.mutex);
    const auto key = FoldCase(windowClass.className);
    if (registry.classes.count(key) != 0) {
        SetLastError(kErrorAlreadyExists);
        return false;
    }
    registry.classes[key] = windowClass;
    return true;
}

WindowHandle CreateWindowEx(uint32_t exStyle, const char16_t* className, const char16_t* title,
                            uint32_t style, int32_t x, int32_t y, int32_t width, int32_t height,
                            WindowHandle parent, ModuleHandle) {
    WindowProc procedure = nullptr;
    {
        auto& registry = GetRegistry();
        std::lock_guard lock(registry.mutex);
        auto found = className != nullptr ? registry.classes.find(FoldCase(className))
                                          : registry.classes.end();
        if (found == registry.classes.end()) {
            SetLastError(kErrorInvalidParameter);
            return nullptr;
        }
        procedure = found->second.procedure;
    }
    if (width <= 0 || height <= 0) {
        SetLastError(kErrorInvalidParameter);
        return nullptr;
    }
    WindowHandle window = MakeWindow(className, title, style, exStyle,
                                     Rect{x, y, x + width, y + height}, parent, procedure, false);
    CallProcedure(window, kWmCreate, 0, 0);
    return window;
}

bool DestroyWindow(WindowHandle window) {
    {
        auto& registry = GetRegistry();
        std::lock_guard lock(registry.mutex);
        if (!AliveLocked(registry, window) || window->destroying) {
            SetLastError(kErrorInvalidHandle);
            return false;
        }
        // A procedure that destroys its window while handling kWmDestroy is not
        // sent the message again.
        window->destroying = true;
    }
    CallProcedure(window, kWmDestroy, 0, 0);
    auto& registry = GetRegistry();
    std::lock_guard lock(registry.mutex);
    window->alive = false;
    sim::NoteActivity();
    window->timers.clear();
    window->invalid.reset();
    return true;
}

bool IsWindow(WindowHandle window) {
    auto& registry = GetRegistry();
    std::lock_guard lock(registry.mutex);
    return AliveLocked(registry, window);
}

intptr_t SetWindowUserData(WindowHandle window, intptr_t value) {
    auto& registry = GetRegistry();
    std::lock_guard lock(registry.mutex);
    if (!AliveLocked(registry, window)) {
        return 0;
    }
    const intptr_t previous = window->userData;
    window->userData = value;
    return previous;
}

intptr_t GetWindowUserData(WindowHandle window) {
    auto& registry = GetRegistry();
    std::lock_guard lock(registry.mutex);
    return AliveLocked(registry, window) ? window->userData : 0;
}

intptr_t DefWindowProc(WindowHandle window, uint32_t message, uintptr_t, intptr_t) {
    if (message == kWmPaint) {
        auto& registry = GetRegistry();
        std::lock_guard lock(registry.mutex);
        if (AliveLocked(registry, window)) {
            window->invalid.reset();
        }
    }
    return 0;
}

bool PostMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    auto& registry = GetRegistry();
    std::lock_guard lock(registry.mutex);
    if (!AliveLocked(registry, window)) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    window->queue->posted.push_back(Message{window, message, wParam, lParam});
    window->queue->wake.notify_all();
    sim::NoteActivity();
    return true;
}

intptr_t SendMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    auto& registry = GetRegistry();
    std::unique_lock lock(registry.mutex);
    if (!AliveLocked(registry, window)) {
        return 0;
    }
    auto own = QueueOfCurrentThreadLocked(registry);
    if (window->queue == own) {
        lock.unlock();
        return CallProcedure(window, message, wParam, lParam);
    }
    auto sent = std::make_shared<SentMessage>();
    sent->window = window;
    sent->message = message;
    sent->wParam = wParam;
    sent->lParam = lParam;
    sent->sender = own;
    window->queue->sent.push_back(sent);
    window->queue->wake.notify_all();
    sim::NoteActivity();
    while (!sent->done) {
        // A thread waiting for its answer still serves messages sent to it.
        HandleSentMessagesLocked(lock, *own);
        if (sent->done || !AliveLocked(registry, window)) {
            break;
        }
        const sim::IdleWait idle(sim::WaitKind::Event, std::nullopt);
        own->wake.wait_for(lock, sim::EventPoll(std::chrono::milliseconds(50)));
    }
    return sent->done ? sent->result : 0;
}

void PostQuitMessage(int32_t exitCode) {
    auto& registry = GetRegistry();
    std::lock_guard lock(registry.mutex);
    auto queue = QueueOfCurrentThreadLocked(registry);
    queue->quit = true;
    queue->quitCode = exitCode;
    queue->wake.notify_all();
    sim::NoteActivity();
}

bool GetMessage(Message& message) {
    auto& registry = GetRegistry();
    std::unique_lock lock(registry.mutex);
    auto queue = QueueOfCurrentThreadLocked(registry);
    for (;;) {
        HandleSentMessagesLocked(lock, *queue);
        if (!queue->posted.empty()) {
            message = queue->posted.front();
            queue->posted.pop_front();
            return message.message != kWmQuit;
        }
        if (queue->quit) {
            queue->quit = false;
            message = Message{nullptr, kWmQuit, static_cast<uintptr_t>(queue->quitCode), 0};
            return false;
        }
        uint64_t nextDue = UINT64_MAX;
        if (TakeGeneratedMessageLocked(registry, *queue, message, nextDue)) {
            return true;
        }
        if (host::IsDisplayThread()) {
            lock.unlock();
            host::CurrentDisplay().PumpEvents();
            lock.lock();
            if (!queue->posted.empty() || !queue->sent.empty()) {
                continue;
            }
        }
        auto wait =
            std::chrono::steady_clock::duration(sim::EventPoll(std::chrono::milliseconds(10)));
        std::optional<uint64_t> deadline;
        if (nextDue != UINT64_MAX) {
            const uint64_t now = GetTickCount();
            wait = std::min(wait, sim::DeviceToReal(nextDue > now ? nextDue - now : 0));
            deadline = nextDue;
        }
        const sim::IdleWait idle(sim::WaitKind::Event, deadline);
        queue->wake.wait_for(lock, wait);
    }
}

void TranslateMessage(const Message&) {}

bool WaitForThreadHandlingSends(Handle thread) {
    auto& registry = GetRegistry();
    std::unique_lock lock(registry.mutex);
    auto queue = QueueOfCurrentThreadLocked(registry);
    for (;;) {
        HandleSentMessagesLocked(lock, *queue);
        // Counted as waiting before the look, so that the thread's end (which
        // notes activity) cannot fall between the look and the wait.
        const sim::IdleWait idle(sim::WaitKind::Event, std::nullopt);
        lock.unlock();
        const bool ended = host::ThreadHasEnded(thread);
        lock.lock();
        if (ended) {
            return true;
        }
        queue->wake.wait_for(lock, sim::EventPoll(std::chrono::milliseconds(5)));
    }
}

intptr_t DispatchMessage(const Message& message) {
    if (message.window == nullptr) {
        return 0;
    }
    return CallProcedure(message.window, message.message, message.wParam, message.lParam);
}

bool IsDialogMessage(WindowHandle dialog, Message& message) {
    if (message.window != dialog || !IsWindow(dialog)) {
        return false;
    }
    DispatchMessage(message);
    return true;
}

intptr_t DialogBoxIndirectParam(ModuleHandle, const void* dialogTemplate, WindowHandle owner,
                                WindowProc procedure, intptr_t initParam) {
    if (dialogTemplate == nullptr || procedure == nullptr) {
        SetLastError(kErrorInvalidParameter);
        return -1;
    }
    const DialogTemplateInfo info = ParseDialogTemplate(dialogTemplate);
    // The dialog covers the screen from its origin; its size is taken in pixels.
    const Rect rect{0, 0, std::max<int32_t>(1, info.width), std::max<int32_t>(1, info.height)};
    WindowHandle dialog =
        MakeWindow(u"#dialog", info.title.c_str(), info.style, 0, rect, owner, procedure, true);
    CallProcedure(dialog, kWmInitDialog, 0, initParam);
    Message message;
    for (;;) {
        if (!GetMessage(message)) {
            // The quit message ends the modal loop and is passed on.
            PostQuitMessage(static_cast<int32_t>(message.wParam));
            return -1;
        }
        TranslateMessage(message);
        DispatchMessage(message);
    }
}

uintptr_t SetTimer(WindowHandle window, uintptr_t id, uint32_t periodMs) {
    auto& registry = GetRegistry();
    std::lock_guard lock(registry.mutex);
    if (!AliveLocked(registry, window)) {
        SetLastError(kErrorInvalidHandle);
        return 0;
    }
    const uint32_t period = std::max<uint32_t>(periodMs, 1);
    window->timers[id] = Timer{period, GetTickCount() + period};
    window->queue->wake.notify_all();
    sim::NoteActivity();
    return id;
}

bool KillTimer(WindowHandle window, uintptr_t id) {
    auto& registry = GetRegistry();
    std::lock_guard lock(registry.mutex);
    if (!AliveLocked(registry, window)) {
        return false;
    }
    return window->timers.erase(id) != 0;
}

bool InvalidateRect(WindowHandle window, const Rect* rect, bool erase) {
    auto& registry = GetRegistry();
    std::lock_guard lock(registry.mutex);
    if (!AliveLocked(registry, window)) {
        return false;
    }
    Union(window->invalid, rect != nullptr ? *rect : ClientRect(*window));
    window->erase = window->erase || erase;
    window->queue->wake.notify_all();
    sim::NoteActivity();
    return true;
}

DcHandle BeginPaint(WindowHandle window, PaintStruct& paint) {
    {
        auto& registry = GetRegistry();
        std::lock_guard lock(registry.mutex);
        if (!AliveLocked(registry, window)) {
            paint = PaintStruct{};
            return nullptr;
        }
        paint.paint = window->invalid.value_or(Rect{});
        paint.erase = window->erase;
        window->invalid.reset();
        window->erase = false;
    }
    paint.dc = GetDC(window);
    return paint.dc;
}

bool EndPaint(WindowHandle window, const PaintStruct& paint) {
    if (paint.dc != nullptr) {
        ReleaseDC(window, paint.dc);
    }
    return true;
}

void InitCommonControls() {}

namespace host {

BitmapObject* WindowSurface(WindowHandle window) {
    auto& registry = GetRegistry();
    std::lock_guard lock(registry.mutex);
    if (!AliveLocked(registry, window)) {
        return nullptr;
    }
    if (window->visible) {
        return &CurrentDisplay().Surface();
    }
    return window->privateSurface.get();
}

} // namespace host

// The last window created that is still alive and visible.
WindowHandle sim::TopmostVisibleWindow() {
    auto& registry = GetRegistry();
    std::lock_guard lock(registry.mutex);
    for (auto it = registry.windows.rbegin(); it != registry.windows.rend(); ++it) {
        if ((*it)->alive && (*it)->visible) {
            return it->get();
        }
    }
    return nullptr;
}

} // namespace platform
