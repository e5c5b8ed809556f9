import QtQuick

// The place of a live panel part whose content another part of the window draws (tips, key
// and billing rows, the venue outputs editor): it exists exactly while the part's condition
// holds and takes the part's room in the panel's layout, so the rows around it sit where
// they will sit with the content in place.
Item {
    // The part's name, also the item's object name.
    property string part_name: ""

    objectName: part_name
}
