import QtQuick
import Velsor.Native
import Velsor.Ui

// The wheel of a vertical scrolling area: each notch moves the area by the window's wheel step
// (`ScrollStyle.wheel_step`), a touchpad by the pixels it reports, never past either end. The
// toolkit's own wheel handling of a list moves it by a few pixels a notch. Declared inside the
// area, so an area nested in it takes the wheel first.
WheelHandler {
    id: handler

    required property Flickable area

    target: null
    acceptedDevices: PointerDevice.Mouse | PointerDevice.TouchPad
    onWheel: event => {
        const dy = event.pixelDelta.y !== 0 ? event.pixelDelta.y
                                            : event.angleDelta.y / 120 * ScrollStyle.wheel_step
        const top = handler.area.originY
        const bottom = top + Math.max(handler.area.contentHeight - handler.area.height, 0)
        const next = Math.min(Math.max(handler.area.contentY - dy, top), bottom)
        // At an end the wheel goes on to whatever holds the area.
        if (Math.abs(next - handler.area.contentY) < 0.5 && dy !== 0) {
            event.accepted = false
            return
        }
        handler.area.contentY = next
        event.accepted = true
    }
}
