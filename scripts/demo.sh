#!/usr/bin/env bash
# Builds the demo product's installer and runs it under Wine.
set -euo pipefail
echo "demo: the demo installer is not built yet" >&2
