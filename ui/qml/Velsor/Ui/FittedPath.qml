import QtQuick
import QtQuick.Shapes
import Velsor.Native

// One line drawing given in SVG path syntax, fitted into this item's box: the view box is
// scaled by one factor for x and y so that it fits the box less the stroke width, and centred.
// The stroke stays `stroke_width` pixels wide whatever the scale. Nothing is clipped.
Item {
    id: root

    property string path: ""
    property real view_width: 24
    property real view_height: 24
    property real stroke_width: 1.7
    // A filled shape has no stroke and is fitted into the whole box.
    property bool filled: false
    property color color: "transparent"
    property int cap_style: ShapePath.FlatCap
    property int join_style: ShapePath.MiterJoin

    readonly property real inset: filled ? 0 : stroke_width

    // Hardware renderers draw paths without anti-aliasing unless they are multisampled; the
    // software renderer anti-aliases them itself. The box keeps half a stroke around the
    // path, so the layer cuts nothing off.
    layer.enabled: GraphicsInfo.api !== GraphicsInfo.Software && scale_factor > 0 && path !== ""
    layer.samples: 4
    layer.smooth: true
    readonly property real scale_factor: Math.min(Math.max(width - inset, 0) / view_width,
                                                  Math.max(height - inset, 0) / view_height)

    // The software renderer draws a shape wholly outside its clip unclipped: it is made
    // transparent then, which the renderer skips (hiding it would leave the shape a frame
    // behind when it comes back: it is prepared before the frame this is known in). A shape
    // that reaches the clip is clipped as any item is, once the renderer counts its whole box
    // as the shape's (the invisible outline below).
    ClipWatch {
        id: clip_watch
        target: root
    }

    // The software renderer of this Qt (6.4) rebuilds a shape's drawing for a new scene-graph
    // node only when that node lies at another address than the one before: a shape that
    // leaves the window (its page no longer shown) and comes back can get its new node where
    // the freed one was, and the renderer then writes into the new node's empty list (a crash)
    // or draws nothing. The shape is therefore made afresh each time the drawing enters a
    // window, so that it never sees a second node.
    Loader {
        objectName: "shape_slot"
        active: root.Window.window !== null
        sourceComponent: Shape {
            id: shape
            x: root.width / 2 - root.view_width / 2 * root.scale_factor
            y: root.height / 2 - root.view_height / 2 * root.scale_factor
            width: root.view_width * root.scale_factor
            height: root.view_height * root.scale_factor
            visible: root.scale_factor > 0 && root.path !== ""
            opacity: clip_watch.inside ? 1 : 0
            antialiasing: true

            ShapePath {
                scale: Qt.size(root.scale_factor, root.scale_factor)
                strokeWidth: root.filled ? -1 : root.stroke_width
                strokeColor: root.filled ? "transparent" : root.color
                fillColor: root.filled ? root.color : "transparent"
                fillRule: ShapePath.WindingFill
                capStyle: root.cap_style
                joinStyle: root.join_style
                miterLimit: 4
                PathSvg { path: root.path }
            }
            // The box, in the shape's coordinates, drawn with neither pen nor brush.
            ShapePath {
                strokeWidth: -1
                strokeColor: "transparent"
                fillColor: "transparent"
                startX: -shape.x
                startY: -shape.y
                PathLine { x: root.width - shape.x; y: -shape.y }
                PathLine { x: root.width - shape.x; y: root.height - shape.y }
                PathLine { x: -shape.x; y: root.height - shape.y }
            }
        }
    }
}
