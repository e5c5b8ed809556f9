import QtQml
import Velsor.Native
import Velsor.Ui

// What a choice in one of the window's pickers does, whether it came from a click or from the
// picker's keys: PickerRules decides on the window's state, then the matching property is
// written first, the application's callback invoked next and the picker closed last. A refused
// choice changes nothing and leaves the picker open.
QtObject {
    id: actions

    required property RootState root_state

    function choose_device_option(index) {
        const s = root_state
        const choice = PickerRules.device_choice(index, s.row_count(s.device_sheet_rows),
            s.device_sheet_shown, s.device_sheet_kind, s.device_sheet_venue, s.device_sheet_input,
            s.device_sheet_output_row, App.translating, App.venue_running, App.audio_preparing,
            App.meeting_bus_verified)
        switch (choice) {
        case PickerRules.DeviceRefused:
            return
        case PickerRules.MeetingBusSource:
            App.invoke_select_meeting_bus_source()
            break
        case PickerRules.HeadphoneCapture:
            App.invoke_use_hifi_cable_source()
            break
        case PickerRules.VenueCapture:
            App.invoke_venue_setting_selected(PickerRules.VenueCaptureList, index)
            break
        case PickerRules.VenueSpeaker:
            App.invoke_venue_setting_selected(PickerRules.VenueSpeakerList, index)
            break
        case PickerRules.Microphone:
            App.choose_option(OptionList.Microphone, index)
            break
        case PickerRules.Output:
            App.choose_option(OptionList.Output, index)
            break
        case PickerRules.Source:
            App.choose_option(OptionList.Source, index)
            break
        case PickerRules.VenueOutputSpeaker:
            App.invoke_venue_output_changed(s.device_sheet_venue_output, PickerRules.OutputFieldSpeaker, index)
            break
        case PickerRules.VenueOutputLanguage:
            App.invoke_venue_output_changed(s.device_sheet_venue_output, PickerRules.OutputFieldLanguage, index)
            break
        }
        s.device_sheet_open = false
    }

    function choose_voice_option(index) {
        const s = root_state
        const choice = PickerRules.voice_choice(index, s.row_count(s.voice_picker_rows),
                                                s.voice_picker_list, App.translating, App.venue_running)
        switch (choice) {
        case PickerRules.VoiceRefused:
            return
        case PickerRules.VenueTarget:
            App.invoke_venue_setting_selected(PickerRules.VenueTargetList, index)
            break
        case PickerRules.DoubaoOption:
            App.choose_option(OptionList.VoiceOption, index)
            break
        case PickerRules.QwenMode:
            App.choose_option(OptionList.VoiceMode, index)
            break
        case PickerRules.SavedVoice:
            // The application marks the saved voice once it holds it.
            App.invoke_select_voice(String(s.row_at(App.voice_option_ids, index)), false)
            break
        }
        s.voice_picker_open = false
    }

    // The value a meeting row takes on the picker's side: its position in that side's list,
    // or in the Chinese/English pair the direction code that choosing it sets. Below 0: the
    // row is not offered on that side.
    function meeting_side_value(index) {
        const s = root_state
        const row = s.row_at(App.meeting_language_rows, index)
        if (!s.meeting_language_list_mode)
            return s.language_picker_slot === 0 ? index : 1 - index
        if (row === undefined || row === null)
            return -1
        const value = s.language_picker_slot === 0 ? row.source_position : row.target_position
        return value === undefined ? -1 : value
    }

    function choose_language(index) {
        const s = root_state
        const rows = s.language_picker_route ? s.route_language_rows
                   : s.language_picker_venue ? s.venue_slot_list() : App.meeting_language_rows
        const side_value = s.language_picker_route || s.language_picker_venue
                           ? 0 : meeting_side_value(index)
        const choice = PickerRules.language_choice(index, s.row_count(rows), s.language_picker_route,
            s.language_picker_venue, s.route_languages_mode, App.translating, App.venue_running,
            side_value, s.meeting_language_list_mode, App.direction_en_to_zh)
        switch (choice) {
        case PickerRules.LanguageRefused:
            return
        case PickerRules.RouteLanguage:
            App.invoke_qwen_meeting_language_selected(s.language_picker_route_kind, index)
            break
        case PickerRules.VenueLanguage:
            App.invoke_venue_setting_selected(s.language_picker_slot === 0
                                              ? PickerRules.VenueSpeechLanguageList
                                              : PickerRules.VenuePlaybackLanguageList, index)
            break
        case PickerRules.MeetingLanguage: {
            // Picking the other side's language swaps the two: the reader hears the other side.
            const other = s.language_picker_slot === 0 ? App.meeting_picker_target_code
                                                       : App.meeting_picker_source_code
            App.invoke_meeting_language_selected(s.language_picker_slot, index)
            Announcer.meeting_language_picked(s.language_picker_slot, other)
            break
        }
        case PickerRules.Direction:
            App.select_direction(side_value)
            break
        }
        s.language_picker_open = false
    }

    function choose_service(index) {
        const s = root_state
        const choice = PickerRules.service_choice(index, s.row_at(s.service_menu_enabled, index) === true,
                                                  s.service_menu_venue, App.translating,
                                                  App.venue_running, App.signed_in)
        switch (choice) {
        case PickerRules.ServiceRefused:
            return
        case PickerRules.VenueService:
            App.invoke_venue_setting_selected(PickerRules.VenueServiceList, index)
            break
        case PickerRules.MeetingService:
            App.choose_option(OptionList.MeetingService, index)
            break
        }
        s.service_menu_open = false
    }

    function open_service_settings() {
        root_state.service_menu_open = false
        App.open_settings(SettingsTab.Translation)
    }
}
