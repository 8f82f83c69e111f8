# The plug-in target is glue only: the processor and editor entry points come
# from the layer libraries, JUCE comes precompiled from vesk::juce.

juce_add_plugin(VESK
    PRODUCT_NAME "VESK"
    PLUGIN_NAME "VESK"
    COMPANY_NAME "VESK"
    DESCRIPTION "Tape-style multi-loop live looper"
    VERSION ${PROJECT_VERSION}
    PLUGIN_MANUFACTURER_CODE Vesk
    PLUGIN_CODE Vsk1
    FORMATS VST3 Standalone
    IS_SYNTH FALSE
    NEEDS_MIDI_INPUT TRUE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS TRUE
    COPY_PLUGIN_AFTER_BUILD FALSE
    VST3_CATEGORIES Fx Delay)

target_sources(VESK PRIVATE plugin/PluginEntry.cpp)

# The stand-alone app is VESK's own (standalone/): JUCE's window and devices,
# with the last session in a file of its own, restored once the window shows.
target_compile_definitions(VESK PUBLIC JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP=1)
target_sources(VESK_Standalone PRIVATE standalone/VeskStandaloneApp.cpp standalone/StandaloneSessionFile.cpp)
target_include_directories(VESK_Standalone PRIVATE ${CMAKE_SOURCE_DIR}/standalone)
set_source_files_properties(standalone/VeskStandaloneApp.cpp standalone/StandaloneSessionFile.cpp
    PROPERTIES COMPILE_OPTIONS "-Wall;-Wextra;-Werror")
target_link_libraries(VESK PUBLIC vesk::processor vesk::editor vesk::juce)
target_link_libraries(VESK PRIVATE vesk::warnings)

# Hosts should see exactly our 43 loop parameters, not 2,080 hidden MIDI-CC
# stand-ins: MIDI reaches the processor as events.
target_compile_definitions(VESK PUBLIC JUCE_VST3_EMULATE_MIDI_CC_WITH_PARAMETERS=0)
