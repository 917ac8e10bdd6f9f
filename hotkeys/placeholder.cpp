// Placeholder until the hotkey core is built.
namespace pelloro::hotkeys {}
