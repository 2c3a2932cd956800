@echo off
rem Started by the browser for the card reader extension (native messaging host
rem org.cardbridge.reader); the browser's arguments name the extension.
"%~dp0cardbridge.exe" --native-messaging %*
