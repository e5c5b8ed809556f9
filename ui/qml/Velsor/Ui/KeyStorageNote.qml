import QtQuick
import Velsor.Native
import Velsor.Ui

// The note under the Translation tab that says where saved keys are kept and how they are
// protected: the desktop keyring, the key file, Windows DPAPI or a private file.
Item {
    // The settings page it sits on, for its width.
    required property Item settings_page

    objectName: "storage_note_row"
    width: settings_page.cell_width
    height: Math.max(storage_note.height, 14) + 16
    FittedPath {
        objectName: "shield_icon"
        y: 16 + (Math.max(storage_note.height, 14) - 14) / 2
        width: 14
        height: 14
        view_width: 24
        view_height: 24
        stroke_width: 1.7
        color: Theme.text_muted
        path: "M 12 3 L 5 6 L 5 12 C 5 16.5 8 19.5 12 21 C 16 19.5 19 16.5 19 12 L 19 6 Z"
    }
    // A stop of the keyboard: the tab's last cell, below its last control, it stood cut off at
    // the foot of a low window's page with that control in view.
    FocusableNote {
        id: storage_note
        objectName: "storage_note"
        x: 22
        y: 16
        width: Math.max(settings_page.cell_width - 22, 0)
        text: App.key_storage === KeyStorage.Keyring
            ? Lang.t("在此保存的密钥以 AES-256-GCM 加密，加解密密钥保存在桌面密钥环（Secret Service）中，不会写入 settings.toml。",
                     "Keys saved here are encrypted with AES-256-GCM under a key kept in your desktop keyring (Secret Service), never written to settings.toml.")
            : App.key_storage === KeyStorage.NoKeyring
            ? Lang.t("没有运行桌面密钥环（Secret Service）：在此保存的密钥以 AES-256-GCM 加密，加解密密钥存放在只有你能读取的密钥文件中（~/.local/share/velsor/protect），不会写入 settings.toml。",
                     "No desktop keyring (Secret Service) runs: keys saved here are encrypted with AES-256-GCM under a key file only you can read (~/.local/share/velsor/protect), never written to settings.toml.")
            : App.windows_platform
            ? Lang.t("在此保存的密钥由 Windows DPAPI 加密，不会写入 settings.toml。",
                     "Keys saved here are encrypted with Windows DPAPI, never written to settings.toml.")
            : Lang.t("在此保存的密钥写入本机私有文件（权限 0600），不会写入 settings.toml。",
                     "Keys saved here go to a private local file (mode 0600), never settings.toml.")
        font_size: 12
    }
}
