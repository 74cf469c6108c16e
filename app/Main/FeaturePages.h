#pragma once

// Registers the main window's makers for the feature pages that already stand: home content, about,
// price list, customer service, lucky draw and its records, points exchange and cloud disk. The makers
// build each page with the main window as its host.
void registerMainWindowPages();
