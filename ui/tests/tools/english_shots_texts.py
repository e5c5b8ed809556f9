#!/usr/bin/env python3
"""Reads the texts every English picture test of the window shows (velsor_ui_screenshot
--texts): an English window shows no Chinese but the data a test put in (captions, titles, device
names) and languages named in their own script. A picture test that writes its texts itself (its
own --texts, which ctest runs before this check) is read from that file; any other is rendered
again here.

Usage: english_shots_texts.py UI_BUILD_DIR OUT_DIR [JOBS]   (CTEST names the ctest to list them)
UI_BUILD_DIR is the window's build folder, where the picture tests are defined: a ctest run there
keeps its log to that folder, away from the log of the run of the whole tree this check is part of.
Exit 0 when every text passes, 1 with the offending texts listed, 2 when a picture failed."""
import json
import os
import re
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

# Chinese characters and the full-width punctuation that goes with them.
CHINESE = re.compile(r"[\u3000-\u303f\u3400-\u4dbf\u4e00-\u9fff\uff00-\uffef]+")
# The window's own language names in their own script (the switch to Chinese, the speaker's
# language), which an English window shows as they are.
OWN_NAMES = {"中", "中文", "简体中文", "繁體中文"}
# The sign-in page's demonstration translates between Chinese and English speech: its Chinese
# sentences are what was said, in both windows.
DEMO_SPEECH = {"很高兴见到你，欢迎来到上海。", "我们来讨论一下新项目。", "谢谢，很高兴来到这里。",
               "好的，我们从哪里开始？"}


# The window's properties that hold data, shown as they are in any language: captions and
# transcripts, session titles and the language lists' own names. Every other text a test writes
# stands for one the program writes in the window's language.
DATA_PROPERTIES = {
    "caption_rows", "history_all_rows", "history_record_rows", "history_record_title",
    "history_rows", "meeting_language_rows", "qwen_source_labels", "qwen_target_labels",
    "venue_languages", "venue_voices",
}


def assignments(args):
    """The (name, value) pairs of a command's window assignments (--set, --then)."""
    for option, assignment in zip(args, args[1:]):
        if option in ("--set", "--then"):
            name, _, value = assignment.partition("=")
            yield name, value


def english_shots(build):
    ctest = os.environ.get("CTEST", "ctest")
    listed = json.loads(subprocess.check_output([ctest, "--show-only=json-v1"], cwd=build))
    for test in listed["tests"]:
        name, command = test["name"], test.get("command") or []
        if not name.startswith("velsor_ui_screenshot.") or "--lang" not in command:
            continue
        if command[command.index("--lang") + 1] != "en":
            continue
        properties = {p["name"]: p["value"] for p in test.get("properties", [])}
        env = dict(e.split("=", 1) for e in properties.get("ENVIRONMENT", []))
        args, written, skip = [], None, None
        for arg in command:
            if skip == "--texts":
                written = arg
            if skip:
                skip = None
            elif arg in ("--compare", "--out", "--texts"):
                skip = arg
            else:
                args.append(arg)
        yield name.split(".", 1)[1], args, written, env, properties.get("WORKING_DIRECTORY", build)


def check(shot, out_dir):
    name, args, texts, env, cwd = shot
    if texts is None:
        texts = os.path.join(out_dir, name + ".txt")
        run = subprocess.run(
            args + ["--out", os.path.join(out_dir, name + ".png"), "--texts", texts],
            env={**os.environ, **env}, cwd=cwd, capture_output=True, text=True)
        if run.returncode != 0:
            return name, None, run.stderr.strip()
    elif not os.path.exists(texts):
        return name, None, f"its test wrote no {texts}"
    # What a person said or named (captions, titles, language names) shows as it is.
    given = " ".join(value for name, value in assignments(args) if name in DATA_PROPERTIES)
    wrong = []
    with open(texts, encoding="utf-8") as shown:
        for line in shown:
            line = line.rstrip("\n")
            shown_as_is = OWN_NAMES | DEMO_SPEECH
            if any(run not in given and run not in shown_as_is for run in CHINESE.findall(line)):
                wrong.append(line)
    return name, wrong, ""


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    build, out_dir = sys.argv[1], sys.argv[2]
    jobs = int(sys.argv[3]) if len(sys.argv) == 4 else 4
    os.makedirs(out_dir, exist_ok=True)
    shots = list(english_shots(build))
    with ThreadPoolExecutor(jobs) as pool:
        results = list(pool.map(lambda s: check(s, out_dir), shots))
    failed = [(n, e) for n, wrong, e in results if wrong is None]
    chinese = [(n, wrong) for n, wrong, _ in results if wrong]
    print(f"{len(shots)} English pictures read")
    for name, error in failed:
        print(f"{name}: not rendered: {error}")
    for name, wrong in chinese:
        for line in wrong:
            print(f"{name}: Chinese in the English window: {line}")
    if failed:
        return 2
    return 1 if chinese else 0


if __name__ == "__main__":
    sys.exit(main())
