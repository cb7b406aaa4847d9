#pragma once

int two_detail();
